// The manager's disk cache: folders, saving, loading.
//
// A cache file holds exactly the stream form of one binarization, under the
// name that the item's factory makes (item, platform, options, stamp) plus
// ".bin". The cache's tiers (tracking/cache_tier.h) are walked in order: the
// cache folder, then each read-only folder. Files are written whole through
// the file-system seam (an unnamed file linked into place), so a crash or a
// full disk leaves either the whole file or none, and two processes saving
// the same name cannot interleave. An existing file is never rewritten,
// except one that cannot serve (empty or over-long, a link, a FIFO, another
// user's file) or was found damaged (short, or of another stamp), which the
// next save of its name replaces. Each file written also replaces the
// explanation record of its item and options, and each miss is explained
// to the handle (tracking/miss_explanation.cc).

#include <boost/filesystem/path.hpp>

#include "framework/binarization_factory.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

void CBinarizationManager::SetFileSystem(IFileSystem& fileSystem) { m_fileSystem = &fileSystem; }

void CBinarizationManager::SetCacheFolders(const char* cacheRoot,
                                           const std::vector<std::string>& readFolders) {
  m_cacheTier = nullptr;
  m_records = nullptr;
  m_tiers.clear();
  if (cacheRoot != nullptr) {
    const std::string folder =
        (boost::filesystem::path(cacheRoot) / "Velmora/binary").lexically_normal().string();
    if (!m_fileSystem->IsFolder(folder)) m_fileSystem->CreateFolders(folder);
    if (m_fileSystem->IsFolder(folder)) {
      // The cache folder is the user's own: a file another user put there
      // never serves.
      m_tiers.push_back(
          std::make_unique<CCacheFolderTier>(*m_fileSystem, folder, EFileOwners::eCurrentUser));
      m_cacheTier = m_tiers.back().get();
      m_records = std::make_unique<CExplanationRecords>(*m_fileSystem, folder);
    }
  }
  // Read-only folders are shared on purpose and trusted as configured.
  for (const std::string& folder : readFolders) {
    if (m_fileSystem->IsFolder(folder)) {
      m_tiers.push_back(
          std::make_unique<CCacheFolderTier>(*m_fileSystem, folder, EFileOwners::eAnyUser));
    }
  }
}

void CBinarizationManager::SaveToCache(CBinarizationHandle* handle) {
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return;
  const std::string name = factory->MakeCacheName(handle->GetLibrary(), handle->GetItem(),
                                                  handle->GetBinarizationOptions(),
                                                  handle->GetCurrentBinarizationVersion());
  if (name.empty()) return;
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  if (!handle->GetCurrentBinarization(binarization)) return;

  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream stream(bytes);
  factory->WriteToStream(binarization.get(), stream);
  const EFileError stored = m_cacheTier->Store(name, bytes, m_damagedCacheNames.count(name) != 0);
  m_damagedCacheNames.erase(name);
  if (stored == EFileError::eNone) SaveExplanationRecord(handle, name);
}

YRSmartPointer<kesh::fwk::IBinarization> CBinarizationManager::LoadFromCache(
    CBinarizationHandle* handle, CTrackedAsset* asset) {
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return YRSmartPointer<kesh::fwk::IBinarization>();
  const kesh::fwk::CBinarizationStamp stamp = asset->GetBinarizationStampOfDatabase();
  const std::string name = factory->MakeCacheName(asset->GetLibrary(), asset->GetItem(),
                                                  handle->GetBinarizationOptions(), stamp);
  if (name.empty()) {  // the item is never cached
    handle->SetMissReason(ExplainMiss(asset, name, stamp, false));
    return YRSmartPointer<kesh::fwk::IBinarization>();
  }

  bool damaged = false;  // a file under the name that cannot serve
  for (const std::unique_ptr<ICacheTier>& tier : m_tiers) {
    const std::vector<unsigned char> bytes = tier->Lookup(name);
    if (bytes.empty()) {
      damaged = damaged || tier->HasEntry(name);
      continue;
    }
    kesh::fwk::ByteInputStream stream(bytes);
    YRSmartPointer<kesh::fwk::IBinarization> loaded = factory->CreateFromStream(stream, stamp);
    // A file that does not read back whole ends before its stamp; either way
    // a stamp other than the one asked for means the file cannot serve. A
    // damaged file in the cache folder is replaced by the next save; the
    // next tier may still serve.
    if (loaded && loaded->IsValid() && loaded->GetBinarizationStamp() == stamp) return loaded;
    damaged = true;
    if (tier.get() == m_cacheTier) m_damagedCacheNames.insert(name);
  }
  handle->SetMissReason(ExplainMiss(asset, name, stamp, damaged));
  return YRSmartPointer<kesh::fwk::IBinarization>();
}

}  // namespace compiler
}  // namespace ondrel
