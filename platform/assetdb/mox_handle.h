#pragma once

// Assets of the asset database and the handles through which callers hold
// them. An asset is immutable once made: the database replaces an asset by a
// new one when its object changes, so a handle keeps reading the state it was
// given, from any thread. A handle shares ownership of its asset; a null
// handle (no instance, cache index kNullCacheIndex) names nothing.

#include <cstdint>
#include <memory>

#include "assetdb/assetdb_export.h"
#include "assetdb/db_object_id.h"
#include "identifiers/vusk_uid.h"

namespace mox4 {

// The slot of an asset in its database's cache; stable for one object id.
using CacheIndex = std::int64_t;
constexpr CacheIndex kNullCacheIndex = -1;

class VELMORA_ASSETDB_API IAsset {
 public:
  virtual ~IAsset() = default;
  virtual const DbObjectId& GetObjectId() const = 0;
  // The MD5 digest of the object's content as stored.
  virtual const VuskUID& GetContentDigest() const = 0;
};

// The stored content of one item of an item library.
class VELMORA_ASSETDB_API IValueAsset : public IAsset {};

template <class T>
class MOXHandleSpecializedBase {
 public:
  MOXHandleSpecializedBase() = default;
  MOXHandleSpecializedBase(CacheIndex index, std::shared_ptr<const T> instance)
      : m_index(instance ? index : kNullCacheIndex), m_instance(std::move(instance)) {}

  CacheIndex GetCacheIndex() const { return m_index; }
  const std::shared_ptr<const T>& GetInstance() const { return m_instance; }
  bool IsNull() const { return m_instance == nullptr; }

 private:
  CacheIndex m_index = kNullCacheIndex;
  std::shared_ptr<const T> m_instance;
};

template <class T>
class MOXHandle : public MOXHandleSpecializedBase<T> {
 public:
  MOXHandle() = default;
  MOXHandle(const MOXHandleSpecializedBase<T>& base)  // NOLINT: converts by design
      : MOXHandleSpecializedBase<T>(base) {}
  MOXHandle(CacheIndex index, std::shared_ptr<const T> instance)
      : MOXHandleSpecializedBase<T>(index, std::move(instance)) {}
};

// The cache index under which an instance is held through a handle of
// another (base) type: the same slot, or kNullCacheIndex for no instance.
template <class T>
CacheIndex AssignCast(CacheIndex index, const std::shared_ptr<const T>& instance) {
  return instance ? index : kNullCacheIndex;
}

}  // namespace mox4
