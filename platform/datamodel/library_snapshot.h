#pragma once

// LibrarySnapshot: one immutable state of an item library, as a master
// publishes it and as a slave copy holds it. Items are shared between
// snapshots (an edit replaces only the edited item), so a snapshot is cheap
// to make and may be read by any number of threads at once without a lock.
// Holders keep it alive through std::shared_ptr<const LibrarySnapshot>;
// pointers to ItemData stay valid as long as the snapshot does.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "datamodel/datamodel_export.h"
#include "datamodel/graph.h"
#include "datamodel/item_id.h"

namespace ondrel {
namespace datamodel {

class VELMORA_DATAMODEL_API LibrarySnapshot {
 public:
  // Items by uid; the map order is the iteration order.
  using ItemMap = std::map<std::string, std::shared_ptr<const ItemData>>;

  LibrarySnapshot(std::string libraryId, std::uint64_t version, ItemMap items)
      : m_libraryId(std::move(libraryId)), m_version(version), m_items(std::move(items)) {}

  // The library's id text (what a LibRef names).
  const std::string& GetLibraryId() const { return m_libraryId; }
  // The master change version this state reflects.
  std::uint64_t GetVersion() const { return m_version; }

  // The item with that id, or null when there is none or its kind does not
  // match the id's type.
  const ItemData* FindItem(const ItemID& item) const {
    const ItemData* found = FindItemByUID(ItemIDUnlock::GetItemIDUID(item));
    if (found == nullptr || OndrelType::TypeOfKind(found->m_kind) != item.GetType()) return nullptr;
    return found;
  }
  // The item with that uid, or null.
  const ItemData* FindItemByUID(const std::string& uid) const {
    auto it = m_items.find(uid);
    return it == m_items.end() ? nullptr : it->second.get();
  }

  // Every item, ordered by uid.
  const ItemMap& GetItems() const { return m_items; }
  std::size_t GetItemCount() const { return m_items.size(); }
  ItemMap::const_iterator begin() const { return m_items.begin(); }
  ItemMap::const_iterator end() const { return m_items.end(); }

 private:
  const std::string m_libraryId;
  const std::uint64_t m_version;
  const ItemMap m_items;
};

}  // namespace datamodel
}  // namespace ondrel
