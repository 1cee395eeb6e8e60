#include "tracking/remote_lookup.h"

#include <new>
#include <utility>

#include "tracking/cache_file_decode.h"

namespace ondrel {
namespace compiler {

CRemoteLookup::CRemoteLookup(std::shared_ptr<CRemoteTier> tier,
                             kesh::fwk::IBinarizationFactory& factory, std::string name,
                             const kesh::fwk::CBinarizationStamp& stamp, SLocalCopy localCopy)
    : m_tier(std::move(tier)),
      m_factory(factory),
      m_name(std::move(name)),
      m_stamp(stamp),
      m_localCopy(std::move(localCopy)) {}

YRSmartPointer<kesh::fwk::IBinarization> CRemoteLookup::FetchWithoutClaim() {
  m_lookedUp = true;
  return FetchStored(m_found);
}

YRSmartPointer<kesh::fwk::IBinarization> CRemoteLookup::Fetch(const kesh::fwk::CClaimAbort& abort) {
  // After FetchWithoutClaim nothing served: a value there was damaged.
  bool found = m_found;
  YRSmartPointer<kesh::fwk::IBinarization> stored;
  if (!m_lookedUp) stored = FetchStored(found);
  kesh::fwk::ICompileClaims* claims = m_tier->GetClaims();
  // A damaged value is compiled at once, and overwritten.
  if (found || claims == nullptr) return stored;
  return ClaimOrWait(*claims, abort);
}

bool CRemoteLookup::StoreFetchedFile() {
  if (!m_fetchedFile || !m_localCopy.m_writer) return false;
  // The explanation record comes with the delivery, once the file is there.
  try {
    SCacheFileSave save;
    save.m_name = m_name;
    save.m_bytes = m_fetchedFile;
    save.m_sink = m_localCopy.m_sink;
    save.m_item = m_localCopy.m_item;
    return m_localCopy.m_writer->WriteHere(std::move(save), m_published);
  } catch (const std::bad_alloc&) {
    return false;  // the save on the UI thread writes it
  }
}

YRSmartPointer<kesh::fwk::IBinarization> CRemoteLookup::FetchStored(bool& found) {
  std::vector<unsigned char> bytes = m_tier->Lookup(m_name);
  found = !bytes.empty();
  if (!found) return YRSmartPointer<kesh::fwk::IBinarization>();
  // The decode cuts the bytes to the stream form and may take them over as
  // the result's code: the file is kept as it came.
  auto file = std::make_shared<const std::vector<unsigned char>>(bytes);
  YRSmartPointer<kesh::fwk::IBinarization> loaded =
      DecodeCacheFile(m_factory, bytes, m_stamp, true);
  if (loaded) {
    m_fetchedFile = std::move(file);
    m_tier->CountHit(m_name);
  } else {
    m_tier->CountDamaged(m_name);
  }
  return loaded;
}

YRSmartPointer<kesh::fwk::IBinarization> CRemoteLookup::ClaimOrWait(
    kesh::fwk::ICompileClaims& claims, const kesh::fwk::CClaimAbort& abort) {
  using kesh::fwk::EClaimResult;
  using kesh::fwk::EClaimWait;
  // A claim that ends with nothing stored (its holder failed or was
  // aborted) is tried for again, a few times.
  bool found = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (claims.TryClaim(m_name, m_claim)) {
      case EClaimResult::eClaimed:
        // Another process may have stored the value and let its claim go
        // between the look-up and the claim.
        if (!m_tier->Exists(m_name)) return YRSmartPointer<kesh::fwk::IBinarization>();
        m_claim.reset();
        return FetchStored(found);
      case EClaimResult::eUnavailable:
        return YRSmartPointer<kesh::fwk::IBinarization>();
      case EClaimResult::eHeldElsewhere:
        break;
    }
    switch (claims.WaitForResult(m_name, abort)) {
      case EClaimWait::eResultArrived:
        return FetchStored(found);
      case EClaimWait::eClaimEnded:
        continue;
      case EClaimWait::eTimedOut:
      case EClaimWait::eAborted:
        return YRSmartPointer<kesh::fwk::IBinarization>();
    }
  }
  return YRSmartPointer<kesh::fwk::IBinarization>();
}

}  // namespace compiler
}  // namespace ondrel
