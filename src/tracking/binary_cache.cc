// The manager's disk cache: folders, saving, loading.
//
// A cache file holds the stream form of one binarization followed by its
// check trailer (results/cache_file_trailer.h), under the name that the
// item's factory makes (item, platform, options, stamp) plus ".bin"; files
// of older builds have no trailer and are read as before. The cache's tiers
// (tracking/cache_tier.h) are walked in order: the cache folder, then each
// read-only folder; the remote tier comes after them, asked by the compile
// task's worker (tracking/remote_lookup.h), and gets each compiled file.
// Files are written whole through the file-system seam (an unnamed file
// linked into place), so a crash or a full disk leaves
// either the whole file or none, and two processes saving the same name
// cannot interleave. The writes run on the cache upkeep thread
// (tracking/cache_file_writer.h); a result read from the cache folder is
// not written again. An existing file is never rewritten, except one that
// cannot serve (empty or over-long, a link, a FIFO, another user's file) or
// was found damaged (a trailer that does not match, bytes after the stamp
// that are not one trailer, a stream form that does not read back, another
// stamp), which the next save of its name replaces. Each file written also
// replaces the explanation record of its item and options, and each miss is
// explained to the handle (tracking/miss_explanation.cc) unless the host
// turned that off. The compiles of misses are claimed against other
// processes that share the cache folder (tracking/folder_compile_claims.h,
// compile_claim_step.h).

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstring>
#include <new>

#include "framework/binarization_factory.h"
#include "results/cache_file_trailer.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"
#include "tracking/cache_file_decode.h"
#include "tracking/folder_compile_claims.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {
namespace {

// How many hits of the cache folder go to the upkeep together to be marked
// used: few enough that the marking keeps up with the run.
constexpr std::size_t kServedFilesPerMark = 256;

// The binarization in the tier's file under name, when it serves for stamp;
// found: whether the tier had a file that could be read. A factory that
// reads arrays gets the file as read, in storage not zero-filled first.
YRSmartPointer<kesh::fwk::IBinarization> LoadFromTier(ICacheTier& tier,
                                                      kesh::fwk::IBinarizationFactory& factory,
                                                      const std::string& name,
                                                      const kesh::fwk::CBinarizationStamp& stamp,
                                                      bool& found) {
  if (auto* reader = dynamic_cast<kesh::fwk::IBinarizationBytesReader*>(&factory)) {
    SFileBytes bytes = tier.LookupBytes(name);
    found = bytes.m_size != 0;
    if (!found) return YRSmartPointer<kesh::fwk::IBinarization>();
    return DecodeCacheFile(*reader, bytes, stamp, false);
  }
  std::vector<unsigned char> bytes = tier.Lookup(name);
  found = !bytes.empty();
  if (!found) return YRSmartPointer<kesh::fwk::IBinarization>();
  return DecodeCacheFile(factory, bytes, stamp, false);
}

}  // namespace

void CBinarizationManager::SetFileSystem(IFileSystem& fileSystem) {
  // What the run did so far is kept through the file system it used.
  FinishRun();
  m_fileSystem = &fileSystem;
}

void CBinarizationManager::SetCacheFolders(const char* cacheRoot,
                                           const std::vector<std::string>& readFolders) {
  // The run so far ends in the folders it used (its saves written).
  FinishRun();
  if (m_writer) {
    // A worker that stores a remote value goes no more to the old folder.
    m_writer->Retire();
    m_droppedTierTotals.m_counters.m_damagedReplaced += m_writer->GetDamagedReplaced();
  }
  m_writer = nullptr;
  for (const std::unique_ptr<ICacheTier>& tier : m_tiers) {
    AddTierCounters(*tier, m_droppedTierTotals);
  }
  m_cacheTier = nullptr;
  m_records = nullptr;
  m_compileClaims = nullptr;
  m_tiers.clear();
  if (cacheRoot != nullptr) {
    const std::string folder =
        (boost::filesystem::path(cacheRoot) / "Velmora/binary").lexically_normal().string();
    if (!m_fileSystem->IsFolder(folder)) m_fileSystem->CreateFolders(folder);
    if (m_fileSystem->IsFolder(folder)) {
      // The cache folder is the user's own: a file another user put there
      // never serves.
      auto tier =
          std::make_unique<CCacheFolderTier>(*m_fileSystem, folder, EFileOwners::eCurrentUser);
      m_cacheTier = tier.get();
      m_tiers.push_back(std::move(tier));
      m_records = std::make_shared<CExplanationRecordQueue>(*m_fileSystem, folder, *m_upkeep);
      m_writer =
          std::make_shared<CCacheFileWriter>(*m_cacheTier, m_records, *m_upkeep, m_saveFailures);
      m_compileClaims = std::make_shared<CFolderCompileClaims>(*m_fileSystem, folder);
    }
  }
  if (m_liveTasks > 0) KeepClaimFolder();
  // Read-only folders are shared on purpose and trusted as configured.
  for (const std::string& folder : readFolders) {
    if (m_fileSystem->IsFolder(folder)) {
      m_tiers.push_back(
          std::make_unique<CCacheFolderTier>(*m_fileSystem, folder, EFileOwners::eAnyUser));
    }
  }
}

void CBinarizationManager::SaveToCache(CBinarizationHandle* handle, bool compiled,
                                       kesh::fwk::SCompiledStampInputs* inputs,
                                       const SCacheFileOrigin& origin) {
  int error = 0;
  try {
    error = TrySaveToCache(handle, compiled, inputs, origin);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) m_saveFailures.Count(error);
}

int CBinarizationManager::TrySaveToCache(CBinarizationHandle* handle, bool compiled,
                                         kesh::fwk::SCompiledStampInputs* inputs,
                                         const SCacheFileOrigin& origin) {
  if (origin.m_inCacheFolder) return 0;  // its file is the one it was read from
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return 0;
  SCacheFileSave save;
  save.m_name = factory->MakeCacheName(handle->GetLibrary(), handle->GetItem(),
                                       handle->GetBinarizationOptions(),
                                       handle->GetCurrentBinarizationVersion());
  if (save.m_name.empty()) return 0;
  if (origin.m_stored) {
    // Its worker wrote the file: only the record follows it.
    if (origin.m_published && m_records != nullptr) {
      MakeExplanationRecord(handle, inputs, save);
      if (!save.m_recordName.empty()) {
        m_records->Add(save.m_recordName, std::move(save.m_record));
      }
    }
    return 0;
  }
  if (m_writer && m_writer->IsQueued(save.m_name)) {
    // The queued save writes this same file; only a compile's inputs for
    // the library as it is make a newer record for it.
    if (inputs == nullptr || inputs->m_syncVersion == 0 ||
        inputs->m_syncVersion != handle->GetLibrary().GetSyncVersion()) {
      return 0;
    }
    MakeExplanationRecord(handle, inputs, save);
    if (save.m_recordName.empty() || m_writer->ReplaceQueuedRecord(save)) return 0;
    // Written meanwhile: saved as any other.
  }
  // A result that was neither compiled nor fetched with its bytes (one taken
  // over from another handle, a read-only folder's) is saved only when no
  // file that serves is there: one probe spares its stream form and record.
  if (!compiled && !origin.m_bytes && m_cacheTier != nullptr &&
      m_cacheTier->HoldsFileThatServes(save.m_name) && !m_writer->IsDamaged(save.m_name)) {
    return 0;
  }
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  if (!handle->GetCurrentBinarization(binarization)) return 0;

  // The stream form is written here, on the UI thread, where the factory
  // and the delivered binarization are used; only the file's write moves
  // to the writer (a remote value's stays here, below).
  if (origin.m_bytes) {
    save.m_bytes = origin.m_bytes;
  } else {
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    kesh::fwk::ByteOutputStream stream(*bytes);
    factory->WriteToStream(binarization.get(), stream);
    if (bytes->empty()) return 0;  // nothing to keep: an empty file would count as missing anyway
    AppendCacheFileTrailer(*bytes);
    save.m_bytes = std::move(bytes);
  }
  if (compiled && IsUploading()) UploadToRemote(save.m_name, *save.m_bytes);
  if (!m_writer) return 0;
  save.m_sink = m_eventSink;
  if (m_eventSink != nullptr) {
    save.m_item = ondrel::datamodel::ItemIDUnlock::GetItemIDUID(handle->GetItem());
  }
  MakeExplanationRecord(handle, inputs, save);
  // A value of the remote tier that its worker could not store is written
  // here: its bytes are ready, and such values come many at once with no
  // compile between them, where handing each one to the writer's thread
  // costs more than its write.
  if (origin.m_bytes) {
    m_writer->WriteNow(std::move(save));
  } else {
    m_writer->Save(std::move(save));
  }
  return 0;
}

void CBinarizationManager::WaitForCacheWrites() {
  if (m_writer) m_writer->WaitUntilWritten();
}

unsigned long long CBinarizationManager::GetFailedSaveCount() {
  WaitForCacheWrites();
  return m_saveFailures.GetCount();
}

int CBinarizationManager::GetFirstSaveError() {
  WaitForCacheWrites();
  return m_saveFailures.GetFirstError();
}

void CBinarizationManager::SetEventSink(kesh::fwk::IBinarizationEventSink* sink) {
  WaitForCacheWrites();
  m_eventSink = sink;
}

YRSmartPointer<kesh::fwk::IBinarization> CBinarizationManager::LoadFromCache(
    CBinarizationHandle* handle, CTrackedAsset* asset, bool* fromCacheFolder) {
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return YRSmartPointer<kesh::fwk::IBinarization>();
  const kesh::fwk::CBinarizationStamp stamp = asset->GetBinarizationStampOfDatabase();
  const std::string name = factory->MakeCacheName(asset->GetLibrary(), asset->GetItem(),
                                                  handle->GetBinarizationOptions(), stamp);
  if (name.empty()) {  // the item is never cached
    if (m_explainMisses) handle->SetMissReason(ExplainMiss(asset, name, stamp, false));
    return YRSmartPointer<kesh::fwk::IBinarization>();
  }

  // A file whose save is still queued is served from its bytes.
  if (const auto queued = m_writer ? m_writer->FindQueued(name) : nullptr) {
    std::vector<unsigned char> bytes = *queued;
    YRSmartPointer<kesh::fwk::IBinarization> loaded =
        DecodeCacheFile(*factory, bytes, stamp, false);
    if (loaded) {
      m_cacheTier->CountHit(name);
      if (fromCacheFolder != nullptr) *fromCacheFolder = true;
      return loaded;
    }
  }
  bool damaged = false;  // a file under the name that cannot serve
  for (const std::unique_ptr<ICacheTier>& tier : m_tiers) {
    kesh::fwk::CTimedStep step(m_eventSink, kesh::fwk::EBinarizationStep::eCacheLookup);
    const auto report = [&](const char* outcome) {
      if (!step.IsReported()) return;
      step.Report(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(asset->GetItem()),
                  tier->GetLocation() + ": " + outcome);
    };
    bool found = false;
    YRSmartPointer<kesh::fwk::IBinarization> loaded =
        LoadFromTier(*tier, *factory, name, stamp, found);
    if (!found) {
      // Whether something that cannot serve is there matters only to the
      // miss's explanation and to the step's report.
      const bool there = (m_explainMisses || step.IsReported()) && tier->HasEntry(name);
      damaged = damaged || there;
      report(there ? "damaged" : "miss");
      continue;
    }
    // A damaged file in the cache folder is replaced by the next save; the
    // next tier may still serve.
    if (loaded) {
      tier->CountHit(name);
      if (tier.get() == m_cacheTier &&
          m_cacheTier->GetServedFiles().size() >= kServedFilesPerMark) {
        MarkServedFilesUsed();
      }
      report("hit");
      if (fromCacheFolder != nullptr) *fromCacheFolder = tier.get() == m_cacheTier;
      return loaded;
    }
    report("damaged");
    damaged = true;
    if (tier.get() == m_cacheTier) m_writer->MarkDamaged(name);
  }
  if (!m_tiers.empty()) ++m_runCounters.m_misses;
  if (m_explainMisses) handle->SetMissReason(ExplainMiss(asset, name, stamp, damaged));
  return YRSmartPointer<kesh::fwk::IBinarization>();
}

}  // namespace compiler
}  // namespace ondrel
