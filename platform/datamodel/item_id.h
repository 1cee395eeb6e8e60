#pragma once

// ItemID: the identity of one item of an item library, a plain value: the
// item's unique id text and its interned type name. Type names are interned
// by this library (OndrelType); callers compare them by address, never by
// text. Any thread may use ItemIDs; they hold no reference to a library.

#include <functional>
#include <string>

#include "datamodel/datamodel_export.h"
#include "datamodel/graph.h"

namespace ondrel {
namespace datamodel {

namespace OndrelType {
// The interned type names. One copy lives in libvelmora_datamodel.so, so
// every module that links it sees the same addresses.
VELMORA_DATAMODEL_API extern const char* const gCompound;
VELMORA_DATAMODEL_API extern const char* const gValueItem;

// The interned type name of items of that kind.
VELMORA_DATAMODEL_API const char* TypeOfKind(ItemKind kind);
}  // namespace OndrelType

class VELMORA_DATAMODEL_API ItemID {
 public:
  ItemID() = default;  // the null id: empty uid, null type
  ItemID(std::string uid, const char* type) : m_uid(std::move(uid)), m_type(type) {}

  // The id of a stored item: its uid and the type of its kind.
  static ItemID Of(const ItemData& item) {
    return ItemID(item.m_uid, OndrelType::TypeOfKind(item.m_kind));
  }

  const char* GetType() const { return m_type; }
  bool IsNull() const { return m_uid.empty() && m_type == nullptr; }

  // Ordered by uid text, then by type address (an item's uid is unique in
  // its library, so the type only separates ids of different libraries).
  bool operator<(const ItemID& o) const {
    if (m_uid != o.m_uid) return m_uid < o.m_uid;
    return std::less<const char*>()(m_type, o.m_type);
  }
  bool operator==(const ItemID& o) const { return m_uid == o.m_uid && m_type == o.m_type; }
  bool operator!=(const ItemID& o) const { return !(*this == o); }

 private:
  friend struct ItemIDUnlock;

  std::string m_uid;
  const char* m_type = nullptr;
};

// Access to an id's uid text, kept apart from ItemID so that code that only
// compares ids does not come to depend on the text.
struct ItemIDUnlock {
  static const std::string& GetItemIDUID(const ItemID& item) { return item.m_uid; }
};

}  // namespace datamodel
}  // namespace ondrel
