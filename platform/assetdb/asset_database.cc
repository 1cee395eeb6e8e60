/*
 * Keeps one slot per id text, holding a cache index and the current asset. Look-ups take the lock
 * shared, edits take it exclusively; replacing an asset swaps the slot's pointer and leaves the
 * old asset to the handles that share it.
 */
#include "assetdb/asset_database.h"

namespace mox4 {

namespace {

class CValueAsset final : public IValueAsset {
 public:
  CValueAsset(DbObjectId id, const VuskUID& digest) : m_id(std::move(id)), m_digest(digest) {}
  const DbObjectId& GetObjectId() const override { return m_id; }
  const VuskUID& GetContentDigest() const override { return m_digest; }

 private:
  const DbObjectId m_id;
  const VuskUID m_digest;
};

}  // namespace

MOXHandle<IValueAsset> AssetDatabase::GetValueAsset(const DbObjectId& id) const {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  auto it = m_slots.find(id.GetStr());
  if (it == m_slots.end() || !it->second.m_asset) return MOXHandle<IValueAsset>();
  return MOXHandle<IValueAsset>(it->second.m_index, it->second.m_asset);
}

void AssetDatabase::PutValueAsset(const DbObjectId& id, const VuskUID& contentDigest) {
  // Built before locking, so that look-ups do not wait for the allocation.
  auto asset = std::make_shared<const CValueAsset>(id, contentDigest);
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  Slot& slot = m_slots[id.GetStr()];
  // A new slot starts at kNullCacheIndex and takes the next number: the first id gets 0, the
  // second 1.
  if (slot.m_index == kNullCacheIndex) slot.m_index = m_nextIndex++;
  slot.m_asset = std::move(asset);
}

void AssetDatabase::RemoveValueAsset(const DbObjectId& id) {
  std::lock_guard<std::shared_mutex> lock(m_mutex);
  auto it = m_slots.find(id.GetStr());
  // Empties the slot but leaves it in the table, which preserves its index.
  if (it != m_slots.end()) it->second.m_asset.reset();
}

}  // namespace mox4
