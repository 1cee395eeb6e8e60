#include "assetdb/hasher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <mutex>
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

// MD5 as fetched from OpenSSL's providers, once per process: a fetch looks
// through the providers under a lock and costs more than hashing an item.
// A fetch that fails is tried again by the next hasher. Null when OpenSSL
// offers none; *failure then holds its error.
class CFetchedMd5 {
 public:
  ~CFetchedMd5() { m_ready.store(nullptr, std::memory_order_release); }

  const EVP_MD* Get(unsigned long* failure) {
    if (const EVP_MD* md = m_ready.load(std::memory_order_acquire)) return md;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_md) {
      ERR_clear_error();
      m_md.reset(EVP_MD_fetch(nullptr, "MD5", nullptr));
      if (!m_md) *failure = ERR_peek_last_error();
    }
    m_ready.store(m_md.get(), std::memory_order_release);
    return m_md.get();
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<EVP_MD, MdDeleter> m_md;
  std::atomic<const EVP_MD*> m_ready{nullptr};
};

const EVP_MD* FetchMd5(unsigned long* failure) {
  static CFetchedMd5 s_md5;
  return s_md5.Get(failure);
}

}  // namespace

struct Hasher::Impl {
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> m_ctx;
  bool m_finished = false;
};

namespace {

// The states (with their OpenSSL contexts) of hashers that ended on this
// thread, kept for the next ones: hashing many small items then costs no
// allocation per item.
template <class TState>
class CSpareStates {
 public:
  static CSpareStates& OfThisThread() {
    thread_local CSpareStates spares;
    return spares;
  }
  std::unique_ptr<TState> Take() {
    if (m_count == 0) return nullptr;
    return std::move(m_spares[--m_count]);
  }
  // Never allocates: a hasher's destructor gives its state back.
  void Give(std::unique_ptr<TState> state) noexcept {
    if (m_count < m_spares.size()) m_spares[m_count++] = std::move(state);
  }

 private:
  // Only a few hashers are ever alive at once on one thread.
  std::array<std::unique_ptr<TState>, 4> m_spares;
  std::size_t m_count = 0;
};

}  // namespace

Hasher::Hasher(const std::string& seed) : m_impl(CSpareStates<Impl>::OfThisThread().Take()) {
  unsigned long failure = 0;
  const EVP_MD* md = FetchMd5(&failure);
  if (md == nullptr && ERR_GET_REASON(failure) != ERR_R_MALLOC_FAILURE) {
    throw std::runtime_error("mox4::Hasher: MD5 is not available from OpenSSL");
  }
  // Past the fetch, what fails is memory: say so as the standard library
  // would, not as a missing MD5.
  if (!m_impl) m_impl.reset(new Impl);
  if (!m_impl->m_ctx) m_impl->m_ctx.reset(EVP_MD_CTX_new());
  if (md == nullptr || !m_impl->m_ctx || EVP_DigestInit_ex(m_impl->m_ctx.get(), md, nullptr) != 1) {
    throw std::bad_alloc();
  }
  m_impl->m_finished = false;
  Append(seed.data(), seed.size());
}

Hasher::~Hasher() {
  if (m_impl && m_impl->m_ctx) CSpareStates<Impl>::OfThisThread().Give(std::move(m_impl));
}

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
