#pragma once

// AssetDatabase: the value assets of one item library, one per item, keyed by
// the item's object id (its uid text). The data model owns the database of
// each master library and replaces an item's asset on every edit of the
// item's content, so the asset's content digest follows the item.
//
// Thread safety: every operation may be called from any thread; a
// reader-writer lock guards the table, so that look-ups (the UI thread's
// stamps, the compiles' workers) never wait for one another, only for an
// edit. Assets themselves are immutable, so a handle taken from
// GetValueAsset stays readable while the database moves on.

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "assetdb/assetdb_export.h"
#include "assetdb/db_object_id.h"
#include "assetdb/mox_handle.h"
#include "identifiers/vusk_uid.h"

namespace mox4 {

class VELMORA_ASSETDB_API AssetDatabase {
 public:
  AssetDatabase() = default;
  AssetDatabase(const AssetDatabase&) = delete;
  AssetDatabase& operator=(const AssetDatabase&) = delete;

  // The value asset of that object, or a null handle when the database does
  // not know the id.
  MOXHandle<IValueAsset> GetValueAsset(const DbObjectId& id) const;
  // For many objects at once: calls found(i, digest) with the content digest
  // of each object whose id text is *ids[i] and that the database knows, in
  // order, under one look of the table and with no handle made per object
  // (a lock and a shared reference per object cost more than the look-up
  // when many threads gather digests at once). found must not call the
  // database.
  template <typename Found>
  void VisitContentDigests(const std::vector<const std::string*>& ids, const Found& found) const;

  // Makes (or replaces) the value asset of that object with a new content
  // digest. The object keeps its cache index across replacements.
  void PutValueAsset(const DbObjectId& id, const VuskUID& contentDigest);
  // Forgets the object; later lookups give a null handle. The cache index is
  // kept for the id, should the object come back.
  void RemoveValueAsset(const DbObjectId& id);

 private:
  struct Slot {
    CacheIndex m_index = kNullCacheIndex;
    std::shared_ptr<const IValueAsset> m_asset;  // null while removed
  };

  // Keyed by the ids' text (item uids, which share long prefixes: hashed,
  // not ordered), so that a look-up by text makes no id.
  mutable std::shared_mutex m_mutex;
  std::unordered_map<std::string, Slot> m_slots;  // guarded by m_mutex
  CacheIndex m_nextIndex = 0;                     // guarded by m_mutex
};

template <typename Found>
void AssetDatabase::VisitContentDigests(const std::vector<const std::string*>& ids,
                                        const Found& found) const {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = m_slots.find(*ids[i]);
    if (it != m_slots.end() && it->second.m_asset) found(i, it->second.m_asset->GetContentDigest());
  }
}

}  // namespace mox4
