#pragma once

// The listener interfaces that item libraries call back, and the kinds under
// which listeners register (CItemLibraryContext::RegisterNotification).
// Libraries call listeners on the thread that edits the master library (the
// UI thread); a listener may register or unregister listeners, itself
// included, from inside a call.

namespace ondrel {
namespace datamodel {

class ItemAccessor;
class ItemID;
class ItemLibraryAccessor;

// Registration kinds.
constexpr long kLibraryNotificationKind = 40;  // IItemLibraryNotification
constexpr long kItemNotificationKind = 52;     // IBaseClassificationItemNotification

// Library events. Every kind-40 listener of a library hears them, whatever
// index it registered with.
class IItemLibraryNotification {
 public:
  virtual ~IItemLibraryNotification() = default;
  // The outermost BeginChanges of a batch.
  virtual void OnBeginChanges(ItemLibraryAccessor& library) = 0;
  // The outermost EndChanges, after the batch was published to slaves.
  virtual void OnEndChanges(ItemLibraryAccessor& library) = 0;
  // Never called: a destroyed library makes its accessors not valid
  // instead, and listeners that still hold registrations are not called.
  virtual void LibraryInvalidated(ItemLibraryAccessor& library) = 0;
  virtual void ItemNameChanged(ItemLibraryAccessor& library, const ItemID& item) = 0;
  virtual void ItemTagsChanged(ItemLibraryAccessor& library, const ItemID& item,
                               const char* tags) = 0;
  // Items of this data model have no access state: never called.
  virtual void ItemAccessStateChanged(ItemLibraryAccessor& library, const ItemID& item,
                                      long state) = 0;
  // Before the library is saved to its file; setting *veto to true stops the save.
  virtual void OnPreCommit(ItemLibraryAccessor& library, bool* veto) = 0;
  // After the library was saved.
  virtual void OnPostCommit(ItemLibraryAccessor& library) = 0;
};

// Item events, delivered while the edit is made (inside its batch) to the
// kind-52 listeners of the edited item and of every compound closure that
// holds it.
class IBaseClassificationItemNotification {
 public:
  virtual ~IBaseClassificationItemNotification() = default;
  // A compound's graph changed, or the item was added or removed.
  virtual void OnTopoChange(ItemAccessor& item) = 0;
  // A value item's value changed.
  virtual void OnValueChange(ItemAccessor& item) = 0;
  // Presentation only; this data model has none: never called.
  virtual void OnUIChange(ItemAccessor& item) = 0;
};

}  // namespace datamodel
}  // namespace ondrel
