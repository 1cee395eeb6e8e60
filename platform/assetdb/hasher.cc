#include "assetdb/hasher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace mox4 {

constexpr char Hasher::kNullAssetMarker[];

namespace {

struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Hasher::Impl {
  std::unique_ptr<EVP_MD, MdDeleter> m_md;
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> m_ctx;
  bool m_finished = false;
};

Hasher::Hasher(const std::string& seed) : m_impl(new Impl) {
  ERR_clear_error();
  m_impl->m_md.reset(EVP_MD_fetch(nullptr, "MD5", nullptr));
  if (!m_impl->m_md && ERR_GET_REASON(ERR_peek_last_error()) != ERR_R_MALLOC_FAILURE) {
    throw std::runtime_error("mox4::Hasher: MD5 is not available from OpenSSL");
  }
  // Past the fetch, what fails is memory: say so as the standard library
  // would, not as a missing MD5.
  m_impl->m_ctx.reset(EVP_MD_CTX_new());
  if (!m_impl->m_md || !m_impl->m_ctx ||
      EVP_DigestInit_ex(m_impl->m_ctx.get(), m_impl->m_md.get(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  Append(seed.data(), seed.size());
}

Hasher::~Hasher() = default;

void Hasher::Append(const void* bytes, std::size_t count) {
  if (m_impl->m_finished) throw std::logic_error("mox4::Hasher: Append after ComputeMD5");
  if (count == 0) return;
  if (EVP_DigestUpdate(m_impl->m_ctx.get(), bytes, count) != 1) {
    throw std::runtime_error("mox4::Hasher: MD5 update failed");
  }
}

void Hasher::AddAsset(const MOXHandle<IAsset>& asset, const char* /*reserved*/) {
  if (asset.IsNull()) {
    Append(kNullAssetMarker, sizeof(kNullAssetMarker) - 1);
    return;
  }
  Append(asset.GetInstance()->GetContentDigest().Bytes(), 16);
}

VuskUID Hasher::ComputeMD5() {
  if (m_impl->m_finished) throw std::logic_error("mox4::Hasher: ComputeMD5 called twice");
  m_impl->m_finished = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_impl->m_ctx.get(), digest, &length) != 1 || length != 16) {
    throw std::runtime_error("mox4::Hasher: MD5 final failed");
  }
  VuskUID result;
  for (int i = 0; i < 16; ++i) result.Bytes()[i] = digest[i];
  return result;
}

}  // namespace mox4
