/*
 * Lets a compile task take a cache name for itself, or wait for the process that holds it and use
 * that result. ClaimOrWait goes between TryClaim and WaitForResult until it has a stored result or
 * gives up with null. A claim won stays in m_claim until the destructor passes it to the cache
 * file writer. The manager's methods make the steps and hold the claims folder while tasks live.
 */
#include "tracking/compile_claim_step.h"

#include <utility>
#include <vector>

#include "tracking/binarization_manager.h"
#include "tracking/cache_file_decode.h"
#include "tracking/cache_tier.h"
#include "tracking/folder_compile_claims.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

using kesh::fwk::EClaimResult;
using kesh::fwk::EClaimWait;

CCompileClaimStep::CCompileClaimStep(std::shared_ptr<kesh::fwk::ICompileClaims> claims,
                                     IFileSystem& fileSystem, std::string cacheFolder,
                                     kesh::fwk::IBinarizationFactory& factory, std::string name,
                                     const kesh::fwk::CBinarizationStamp& stamp,
                                     std::shared_ptr<CCacheFileWriter> writer)
    : m_claims(std::move(claims)),
      m_fileSystem(fileSystem),
      m_cacheFolder(std::move(cacheFolder)),
      m_factory(factory),
      m_name(std::move(name)),
      m_stamp(stamp),
      m_writer(std::move(writer)) {}

CCompileClaimStep::~CCompileClaimStep() {
  // Empty when a stored result was used or the name was never won. Dropped here instead, before
  // the file is written, the claim would tell waiters that no result is coming.
  if (m_claim) m_writer->ReleaseAfterSave(m_name, std::move(m_claim));
}

YRSmartPointer<kesh::fwk::IBinarization> CCompileClaimStep::LoadStored() {
  std::vector<unsigned char> bytes;
  if (m_fileSystem.ReadFile(m_cacheFolder + "/" + m_name + ".bin", kMaxCacheFileSize,
                            EFileOwners::eCurrentUser, bytes) != EFileError::eNone) {
    return YRSmartPointer<kesh::fwk::IBinarization>();
  }
  return DecodeCacheFile(m_factory, bytes, m_stamp, false);
}

YRSmartPointer<kesh::fwk::IBinarization> CCompileClaimStep::ClaimOrWait(
    const kesh::fwk::CClaimAbort& abort) {
  // Only eClaimEnded goes round again. Another process may win the name before this one retries,
  // and then a new wait begins.
  for (;;) {
    switch (m_claims->TryClaim(m_name, m_claim)) {
      case EClaimResult::eClaimed: {
        YRSmartPointer<kesh::fwk::IBinarization> stored = LoadStored();
        if (stored) m_claim.reset();  // nothing to compile
        return stored;
      }
      case EClaimResult::eUnavailable:
        return YRSmartPointer<kesh::fwk::IBinarization>();
      case EClaimResult::eHeldElsewhere:
        break;
    }
    switch (m_claims->WaitForResult(m_name, abort)) {
      case EClaimWait::eResultArrived:
        // One that does not serve is compiled here.
        return LoadStored();
      case EClaimWait::eClaimEnded:
        continue;  // claim it now
      case EClaimWait::eTimedOut:
      case EClaimWait::eAborted:
        return YRSmartPointer<kesh::fwk::IBinarization>();
    }
  }
}

void CBinarizationManager::OnTaskQueued() {
  // Only the step from 0 to 1 takes the hold; a second or third task just raises the count.
  if (m_liveTasks++ == 0) KeepClaimFolder();
}

void CBinarizationManager::OnTaskGone() {
  if (m_liveTasks > 0 && --m_liveTasks == 0) m_claimFolderHold = nullptr;
}

void CBinarizationManager::KeepClaimFolder() {
  // The cast gives null when there are no claims or they are not kept in a folder, and then
  // nothing is held.
  auto* folder = dynamic_cast<CFolderCompileClaims*>(m_compileClaims.get());
  m_claimFolderHold = folder != nullptr ? folder->KeepFolder() : nullptr;
}

kesh::fwk::ICompileClaimStep* CBinarizationManager::CreateCompileClaimStep(
    CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
    const kesh::fwk::CBinarizationStamp& stamp) {
  if (m_compileClaims == nullptr) return nullptr;
  kesh::fwk::IBinarizationFactory* factory = GetFactory(asset->GetItem());
  if (factory == nullptr) return nullptr;
  std::string name = factory->MakeCacheName(asset->GetLibrary(), asset->GetItem(), options, stamp);
  if (name.empty()) return nullptr;  // never cached: nothing to wait for
  // The step has its own copy of the folder path and a share in the writer, so it keeps to the
  // folder that was current when it was made.
  return new CCompileClaimStep(m_compileClaims, *m_fileSystem, m_cacheTier->GetLocation(), *factory,
                               std::move(name), stamp, m_writer);
}

}  // namespace compiler
}  // namespace ondrel
