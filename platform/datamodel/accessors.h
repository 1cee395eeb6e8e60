#pragma once

// Accessors: value types that point into an item library (a context, see
// CItemLibraryContext) at an index. They copy, assign and compare (by
// context, then index; usable as map keys). Binding is two steps:
// ResetContext(context, index), then RefreshInterfacePointer() when the
// context is not null, which checks that the index names what the
// accessor's class is about (the library, an existing item, a compound, a
// closure). IsValid() is true from a successful refresh while the context
// lives. Accessors never keep a master library alive; a slave accessor owns
// its slave copy together with the other accessors on it.
//
// Thread safety: like their context. Master accessors may be copied and
// asked for GetSyncVersion / GetChangeVersion / GetChanges / CreateSlave on
// any thread; everything else of a master on its editing thread. A slave is
// used by one thread at a time.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "datamodel/change_set.h"
#include "datamodel/datamodel_export.h"
#include "datamodel/item_id.h"
#include "datamodel/library_context.h"
#include "datamodel/library_journal.h"
#include "datamodel/library_snapshot.h"

namespace ondrel {
namespace datamodel {

class CMasterItemLibrary;
class CSlaveItemLibrary;
class UnspecifiedAccessor;

class VELMORA_DATAMODEL_API BaseAccessor {
 public:
  BaseAccessor() = default;
  virtual ~BaseAccessor();
  BaseAccessor(const BaseAccessor&) = default;
  BaseAccessor& operator=(const BaseAccessor&) = default;

  // The context, or null when unbound or gone.
  ContextPtr GetContext() const;
  ContextIndex GetContextIndex() const { return m_index; }

  // Points the accessor at index of context; not valid until refreshed.
  void ResetContext(const ContextPtr& context, ContextIndex index);
  // Checks the target and makes the accessor valid when it fits.
  void RefreshInterfacePointer();
  bool IsValid() const;
  void Clear();
  // Binds to other's context and index, and refreshes.
  void CopyFromOtherBaseAccessor(const BaseAccessor& other);

  bool operator==(const BaseAccessor& o) const;
  bool operator!=(const BaseAccessor& o) const { return !(*this == o); }
  bool operator<(const BaseAccessor& o) const;

 protected:
  // Whether index of context is what this accessor is about; may capture
  // what the accessor needs of it. Called by RefreshInterfacePointer.
  virtual bool AttachInterface(CItemLibraryContext& context, ContextIndex index);
  virtual void DetachInterface() {}
  // The context, or an exception naming the operation when not valid.
  ContextPtr RequireContext(const char* operation) const;

 private:
  std::weak_ptr<CItemLibraryContext> m_context;
  std::shared_ptr<CItemLibraryContext> m_ownedContext;  // slave copies only
  ContextIndex m_index = kNoIndex;
  bool m_attached = false;
};

// Any library, master or slave.
class VELMORA_DATAMODEL_API ItemLibraryAccessor : public BaseAccessor {
 public:
  // An accessor on the item (not valid when the library has no such item).
  UnspecifiedAccessor GetModel(const ItemID& item, void* reserved) const;
  // The item's name; with display true "library id:name". Empty when the
  // item does not exist or the accessor is not valid.
  std::string GetItemName(const ItemID& item, bool display, void* reserved) const;
  // The published state (master) or the copy's state (slave); null when
  // not valid.
  std::shared_ptr<const LibrarySnapshot> GetSnapshot() const;
  std::string GetLibraryId() const;

 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;
};

class SlaveItemLibraryAccessor;

class VELMORA_DATAMODEL_API MasterItemLibraryAccessor : public ItemLibraryAccessor {
 public:
  MasterItemLibraryAccessor() = default;
  explicit MasterItemLibraryAccessor(const std::shared_ptr<CMasterItemLibrary>& library);

  // Any thread. 0 / null when not valid.
  std::uint64_t GetSyncVersion() const;
  std::uint64_t GetChangeVersion() const;
  SlaveItemLibraryAccessor CreateSlave() const;
  // The edits from version from to version to; the caller owns the set
  // (delete it). Null when not available (see CLibraryJournal::GetChanges).
  ChangeSet* GetChanges(std::uint64_t from, std::uint64_t to) const;

  // Editing thread. Throw std::logic_error when not valid, and as
  // CMasterItemLibrary says.
  CMasterItemLibrary& GetLibrary() const;
  void BeginChanges() const;
  void EndChanges() const;
  void AddItem(const ItemData& item) const;
  void RemoveItem(const std::string& uid) const;
  void RenameItem(const std::string& uid, const std::string& name) const;
  void SetTags(const std::string& uid, const std::string& tags) const;
  void SetValue(const std::string& uid, const Value& value) const;
  void SetGraph(const std::string& uid, const Graph& graph) const;
  const ItemData* FindItemByUID(const std::string& uid) const;  // working state
  const ItemData* FindItemByName(const std::string& name) const;
  std::vector<ItemID> GetItemIDs() const;

 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;
  void DetachInterface() override { m_journal.reset(); }

 private:
  std::shared_ptr<CLibraryJournal> m_journal;  // shared with the master
};

class VELMORA_DATAMODEL_API SlaveItemLibraryAccessor : public ItemLibraryAccessor {
 public:
  // Thrown by FindItemChecked when the slave lacks an item while the master
  // has published past the slave's version: the slave is behind and the
  // read cannot be answered. A compile catches it, resynchronises and
  // compiles again.
  class VELMORA_DATAMODEL_API OutOfSynchException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  SlaveItemLibraryAccessor() = default;

  // The master change version the copy reflects; 0 when not valid.
  std::uint64_t GetSyncVersion() const;
  // Applies a change set that starts at the slave's version and comes from
  // its master; false, changing nothing, when it does not fit (null, another
  // library, another start, or an edit that does not match the copy).
  bool ApplyChanges(const ChangeSet* changes) const;
  // Copies the master's published snapshot (keeps the copy when the master
  // is gone).
  void Resync() const;
  // The item, or null when the slave does not have it and is current;
  // throws OutOfSynchException when it does not have it and is behind.
  const ItemData* FindItemChecked(const ItemID& item) const;

 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;

 private:
  friend class MasterItemLibraryAccessor;
  CSlaveItemLibrary& Slave(const char* operation) const;
};

// On anything of a library: the library, an item that existed when bound,
// or a closure.
class VELMORA_DATAMODEL_API UnspecifiedAccessor : public BaseAccessor {};

// On one item of the library, by its uid: valid also while the item is
// absent (a listener told of a removal still learns which item it was).
class VELMORA_DATAMODEL_API ItemAccessor : public BaseAccessor {
 public:
  // The item's id (type null while the item is absent); null when not valid.
  ItemID GetItemID() const;
  // The item's current state, or null (removed, or not valid).
  const ItemData* GetItemData() const;

 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;
};

// On one compound that existed when bound.
class VELMORA_DATAMODEL_API CompoundAccessor : public ItemAccessor {
 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;
};

// On a compound and every item it depends on, transitively (through the
// m_ref of its nodes), followed as the library changes: a kind-52 listener
// registered on this accessor's context and index hears the changes of
// every item of the closure.
class VELMORA_DATAMODEL_API CompoundAndDependenciesAccessor : public BaseAccessor {
 public:
  // Not valid when compound is not valid.
  static CompoundAndDependenciesAccessor Create(const CompoundAccessor& compound);
  // Follows compound from now on; in the same context the index stays, so
  // registrations keep working. Otherwise as Create.
  void Rebuild(const CompoundAccessor& compound);
  // The compound first, then its dependencies depth first in node order,
  // each once; items that do not exist are left out. Empty when not valid.
  void GetItemIDs(std::vector<ItemID>& items) const;
  // Calls visit(digest) for each item of GetItemIDs, in that order, with
  // the content digest of its value asset in the library's asset database,
  // or null where the database holds none (a slave has no database). The
  // closure keeps the digests current: nothing is looked up.
  template <class Visit>
  void VisitContentDigests(Visit visit) const {
    if (!IsValid()) return;
    const std::vector<std::uint32_t>& order = m_closure->m_order;
    // The records lie apart in memory: ask for each a few items ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) __builtin_prefetch(&m_closure->Entry(order[i + kAhead]));
      const CItemLibraryContext::SUidRecord& record = m_closure->Entry(order[i]).second;
      if (record.m_item != nullptr) visit(record.m_hasContent ? &record.m_contentDigest : nullptr);
    }
  }

 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;
  void DetachInterface() override { m_closure.reset(); }

 private:
  std::shared_ptr<CItemLibraryContext::SClosure> m_closure;
};

}  // namespace datamodel
}  // namespace ondrel
