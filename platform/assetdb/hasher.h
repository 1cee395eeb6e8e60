#pragma once

// Hasher: an MD5 digest over a seed text and whatever is appended after it,
// in order (OpenSSL's EVP interface does the hashing). One hasher serves one
// computation on one thread; it is neither copied nor shared.

#include <cstddef>
#include <memory>
#include <string>

#include "assetdb/assetdb_export.h"
#include "assetdb/mox_handle.h"
#include "identifiers/vusk_uid.h"

namespace mox4 {

class VELMORA_ASSETDB_API Hasher {
 public:
  // What AddAsset feeds for a null handle, so that a missing asset still
  // changes the digest (and differs from every 16-byte content digest).
  static constexpr char kNullAssetMarker[] = "mox4:null-asset";

  // Starts a digest with the bytes of seed (without a terminating zero).
  // Throws std::bad_alloc when OpenSSL has no memory for it, and
  // std::runtime_error when it offers no MD5.
  explicit Hasher(const std::string& seed);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Append(const void* bytes, std::size_t count);
  // Feeds the asset's 16-byte content digest, or kNullAssetMarker for a
  // null handle. The text argument is reserved and must be null.
  void AddAsset(const MOXHandle<IAsset>& asset, const char* reserved);
  // The digest of everything fed in. The hasher is finished afterwards:
  // a second call, or an Append after it, throws std::logic_error.
  VuskUID ComputeMD5();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace mox4
