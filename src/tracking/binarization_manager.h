#pragma once

// CBinarizationManager: the "BinarizationManager" service. Hands out handles
// on items, keeps one tracked asset per item that has handles, the factory
// of each item type, a pool of idle compilation contexts, the observers, one
// status signal for every handle's changes, and the disk cache.
//
// Made by its service creator, which registers the graph factory before
// anyone can ask for the manager, and destroyed by the host through
// kesh::IBase. It knows factories and contexts only by the framework's
// interfaces.
// Everything but the context pool is used on the host's UI thread only; the
// context pool is guarded by m_contextMutex, since contexts are lent and given
// back in the pool's UI steps (the latter with the pool lock held).
//
// Out of memory: giving a context back and saving to the cache never throw
// (a context that cannot be pooled is destroyed, a save that cannot be made
// counts as failed), so that a task's completion always reaches its tracked
// asset; a handle that cannot be made leaves no tracked asset behind.

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/notifications.h"
#include "filesystem/file_system.h"
#include "framework/binarization_events.h"
#include "framework/binarization_manager.h"
#include "framework/binary_cache_admin.h"
#include "framework/compile_claims.h"
#include "framework/export.h"
#include "framework/miss_reason.h"
#include "framework/remote_cache.h"
#include "framework/thread_pool.h"
#include "host/kesh_base.h"
#include "host/yr_smart_pointer.h"
#include "locking/annotated_mutex.h"
#include "locking/thread_annotations.h"
#include "remote/remote_tier.h"
#include "tracking/cache_file_origin.h"
#include "tracking/cache_file_writer.h"
#include "tracking/cache_tier.h"
#include "tracking/cache_upkeep_thread.h"
#include "tracking/explanation_record_queue.h"
#include "tracking/status_signal.h"

namespace ondrel {
namespace compiler {

class CBinarizationHandle;
class CTrackedAsset;

class CBinarizationManager : public kesh::fwk::IBinarizationManager,
                             public kesh::IDestroy,
                             public kesh::IBase,
                             public ondrel::datamodel::IItemLibraryNotification,
                             public kesh::fwk::ICacheSaveFailures,
                             public kesh::fwk::IBinaryCacheAdmin,
                             public kesh::fwk::IBinarizationEventSource,
                             public kesh::fwk::IRemoteCacheAdmin,
                             public kesh::fwk::IMissReasonSwitch {
 public:
  using SetBinarizationReason = kesh::fwk::IBinarizationObserver::SetBinarizationReason;

  CBinarizationManager();
  ~CBinarizationManager() override;

  CBinarizationManager(const CBinarizationManager&) = delete;
  CBinarizationManager& operator=(const CBinarizationManager&) = delete;

  // kesh::IBase
  const char* GetClsName() override { return "kesh::fwk::CBinarizationManager"; }

  // IBinarizationManager
  void Connect_OnBinarizationStatusChanged(kesh::fwk::IBinarizationHandle_Slot* slot,
                                           kesh::signalling::IConnection** connection) override;
  void SetCacheFolders(const char* cacheRoot, const std::vector<std::string>& readFolders) override;
  kesh::fwk::IBinarizationHandle* CreateHandle(
      const ondrel::datamodel::ItemID& item, const ondrel::datamodel::ItemLibraryAccessor& library,
      const kesh::fwk::SBinarizationOptions* options,
      const kesh::fwk::CBinarizationStamp& stamp) override;
  void RegisterFactory(const char* itemType, kesh::fwk::IBinarizationFactory* factory) override;
  void UnregisterFactory(const char* itemType) override;
  kesh::fwk::IBinarizationFactory* GetFactory(const ondrel::datamodel::ItemID& item) override;
  kesh::fwk::IBinarizationContext* AcquireBinarizationContext(CTrackedAsset* asset) override;
  void ReleaseBinarizationContext(kesh::fwk::IBinarizationContext* context) override;
  void AddObserver(kesh::fwk::IBinarizationObserver* observer) override;
  void RemoveObserver(kesh::fwk::IBinarizationObserver* observer) override;
  const ondrel::datamodel::ItemID& GetTrackedItem(CTrackedAsset* asset) override;
  const kesh::fwk::CDBVersionNumber& GetTrackedDBVersion(CTrackedAsset* asset) override;
  // Claims the task's cache name in the cache folder (compile_claim_step.cc).
  kesh::fwk::ICompileClaimStep* CreateCompileClaimStep(
      CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
      const kesh::fwk::CBinarizationStamp& stamp) override;
  kesh::fwk::IRemoteLookup* CreateRemoteLookup(CTrackedAsset* asset,
                                               const kesh::fwk::SBinarizationOptions* options,
                                               const kesh::fwk::CBinarizationStamp& stamp) override;

  // IItemLibraryNotification: the manager changes nothing on library events.
  void OnBeginChanges(ondrel::datamodel::ItemLibraryAccessor&) override {}
  void OnEndChanges(ondrel::datamodel::ItemLibraryAccessor&) override {}
  void LibraryInvalidated(ondrel::datamodel::ItemLibraryAccessor&) override {}
  void ItemNameChanged(ondrel::datamodel::ItemLibraryAccessor&,
                       const ondrel::datamodel::ItemID&) override {}
  void ItemTagsChanged(ondrel::datamodel::ItemLibraryAccessor&, const ondrel::datamodel::ItemID&,
                       const char*) override {}
  void ItemAccessStateChanged(ondrel::datamodel::ItemLibraryAccessor&,
                              const ondrel::datamodel::ItemID&, long) override {}
  void OnPreCommit(ondrel::datamodel::ItemLibraryAccessor&, bool*) override {}
  void OnPostCommit(ondrel::datamodel::ItemLibraryAccessor&) override {}

  // ICacheSaveFailures: also of the saves still queued, which are waited for.
  unsigned long long GetFailedSaveCount() override;
  int GetFirstSaveError() override;

  // IBinaryCacheAdmin (binary_cache_admin.cc)
  void SetCacheSizeLimit(std::uint64_t bytes) override { m_cacheSizeLimit = bytes; }
  std::uint64_t GetCacheSizeLimit() override { return m_cacheSizeLimit; }
  kesh::fwk::SBinaryCacheCounters GetRunCounters() override;
  void FinishRun() override;
  bool IsCacheUpkeepDone() override;
  kesh::fwk::SBinaryCacheStats GetCacheStats() override;
  std::string ResetCacheCounters() override;
  kesh::fwk::SCacheCleanupReport PruneCache(const kesh::fwk::SCachePruneRules& rules) override;
  kesh::fwk::SCacheCleanupReport ClearCache() override;
  kesh::fwk::SCacheVerifyReport VerifyCache(bool fix) override;
  bool WaitForCacheUpkeep(double timeoutSeconds) override;

  // IBinarizationEventSource
  // Queued saves report to the sink they were made with: they are written
  // before another sink takes over.
  void SetEventSink(kesh::fwk::IBinarizationEventSink* sink) override;
  kesh::fwk::IBinarizationEventSink* GetEventSink() override { return m_eventSink; }

  // IMissReasonSwitch
  void SetExplainMisses(bool explain) override { m_explainMisses = explain; }

  // IRemoteCacheAdmin (remote_cache_admin.cc)
  std::string SetRemoteCache(const kesh::fwk::SRemoteCacheSettings& settings) override;
  bool FlushRemoteUploads() override;
  std::vector<std::string> TakeRemoteWarnings() override;

  // Called by handles and tracked assets.
  void ReleaseHandle(CBinarizationHandle* handle);
  // compiled, origin: as CBinarizationHandle::SetCurrentBinarization says.
  void OnCurrentBinarizationSet(CBinarizationHandle* handle, SetBinarizationReason reason,
                                bool upToDate, kesh::fwk::SCompiledStampInputs* compiled,
                                const SCacheFileOrigin& origin);
  // fromCacheFolder, when given, tells whether what was loaded is the cache
  // folder's own file (or the bytes of its queued save).
  YRSmartPointer<kesh::fwk::IBinarization> LoadFromCache(CBinarizationHandle* handle,
                                                         CTrackedAsset* asset,
                                                         bool* fromCacheFolder = nullptr);
  kesh::fwk::IThreadPool* GetThreadPool() { return m_threadPool; }
  // A compile task delivered its result (valid or failed), for the counters.
  void CountCompile(bool valid);
  // A tracked asset queued a task, and a task of one went (delivered or
  // aborted): while any is there, the claims folder stays between claims.
  void OnTaskQueued();
  void OnTaskGone();
  // A compile task delivered the result of another process's compile.
  void CountOtherCompile() { ++m_runCounters.m_fromOtherCompiles; }

  // Blocks until every cache save queued so far is written (or failed) and
  // the claims they held back are let go: for a host that hands the cache
  // folder to another process before the run ends.
  void WaitForCacheWrites();

  // The file system the cache goes through (DefaultFileSystem() unless a
  // test gives another); set it before SetCacheFolders. It must outlive the
  // manager. The run so far ends through the file system it used.
  void SetFileSystem(IFileSystem& fileSystem);

  // Fired with a handle whenever that handle's status changes.
  StatusSignal m_statusSignal;

 private:
  // One item library with tracked assets; registered with the library for
  // its notifications while it exists.
  struct LibraryEntry {
    LibraryEntry() = default;
    LibraryEntry(const LibraryEntry&) = delete;
    LibraryEntry& operator=(const LibraryEntry&) = delete;
    ~LibraryEntry();

    std::map<ondrel::datamodel::ItemID, CTrackedAsset*> m_assets;
    ondrel::datamodel::UnspecifiedAccessor m_notificationAccessor;
    ondrel::datamodel::IItemLibraryNotification* m_registeredNotification = nullptr;
  };

  // Saves the handle's binarization in the cache folder (the write is
  // queued, tracking/cache_file_writer.h) and, when it was just compiled,
  // queues its upload to the remote tier. inputs: what a compile found the
  // result's stamp to hash, or null; origin: where its file is already.
  void SaveToCache(CBinarizationHandle* handle, bool compiled,
                   kesh::fwk::SCompiledStampInputs* inputs, const SCacheFileOrigin& origin);
  // The body of SaveToCache: 0 when the file is in place, queued (or was
  // there already) or nothing is to be saved, else the errno of the failure.
  int TrySaveToCache(CBinarizationHandle* handle, bool compiled,
                     kesh::fwk::SCompiledStampInputs* inputs, const SCacheFileOrigin& origin);

  // Whether a compiled binarization goes to the remote tier.
  bool IsUploading() const { return m_remote && !m_remote->IsReadOnly(); }
  // Queues the upload of a compiled cache file, once per name and tier.
  void UploadToRemote(const std::string& name, const std::vector<unsigned char>& bytes);
  // Removes the asset of item, which has no handle, and then the library's
  // entry if that was its last asset.
  void ForgetAsset(const ondrel::datamodel::MasterItemLibraryAccessor& library,
                   const ondrel::datamodel::ItemID& item);
  // Sets m_claimFolderHold to a hold on m_compileClaims's folder, if any.
  void KeepClaimFolder();
  // Why the cache name of that stamp did not serve (damaged: a file under
  // it could not), from the explanation record of the item and options.
  kesh::fwk::SMissReason ExplainMiss(CTrackedAsset* asset, const std::string& cacheName,
                                     const kesh::fwk::CBinarizationStamp& stamp, bool damaged);
  // Makes, into save, the explanation record of the item and options that
  // the write of the handle's binarization under save.m_name replaces,
  // from the compile's inputs (taken out of compiled) while they hold for
  // the library, else gathered from the item's dependency holder.
  void MakeExplanationRecord(CBinarizationHandle* handle, kesh::fwk::SCompiledStampInputs* compiled,
                             SCacheFileSave& save);

  // What this run's counters add up to, removals aside: the manager's own,
  // the tiers' and those of tiers dropped before.
  struct SRunTotals {
    kesh::fwk::SBinaryCacheCounters m_counters;
    std::uint64_t m_newFiles = 0;
  };
  SRunTotals GetRunTotals() const;
  // Hands the cache folder's files that served so far to the upkeep, to be
  // marked used while the run goes on rather than all when it ends.
  void MarkServedFilesUsed();
  // Adds a tier's counters to totals (hits by the tier's kind).
  void AddTierCounters(const ICacheTier& tier, SRunTotals& totals) const;

  CAnnotatedMutex<boost::mutex> m_contextMutex;
  kesh::fwk::BinarizationContextPool m_contextPool VELMORA_GUARDED_BY(m_contextMutex);
  std::map<const char*, kesh::fwk::IBinarizationFactory*> m_factories;
  std::map<ondrel::datamodel::MasterItemLibraryAccessor, LibraryEntry> m_libraries;
  IFileSystem* m_fileSystem = &DefaultFileSystem();
  // The cache's tiers in look-up order; m_cacheTier, the cache folder, is
  // the one written, null when there is none.
  std::vector<std::unique_ptr<ICacheTier>> m_tiers;
  CCacheFolderTier* m_cacheTier = nullptr;
  std::uint64_t m_cacheSizeLimit = kesh::fwk::kDefaultCacheSizeLimit;
  // This run's counters that the manager keeps (misses, compiles, failed
  // compiles, damaged files replaced); the tiers keep theirs.
  kesh::fwk::SBinaryCacheCounters m_runCounters;
  SRunTotals m_droppedTierTotals;                   // of the tiers that SetCacheFolders dropped
  SRunTotals m_finishedTotals;                      // what FinishRun has handed to the upkeep
  std::atomic<std::uint64_t> m_removedByUpkeep{0};  // added by upkeep jobs
  // The upkeep's thread, which also writes the cache files; destroyed
  // first, so that it flushes while the manager is still whole.
  std::unique_ptr<CCacheUpkeepThread> m_upkeep;
  // The explanation records beside the cache folder's files, written on
  // the upkeep's thread; null when there is no cache folder.
  std::shared_ptr<CExplanationRecordQueue> m_records;
  // The writer of the cache folder's files (with its damaged names); null
  // when there is no cache folder. Shared with the jobs it posts and the
  // claim steps that hold their claims back for it.
  std::shared_ptr<CCacheFileWriter> m_writer;
  CSaveFailures m_saveFailures;  // since the manager was made
  // The claims against duplicate compiles among the processes that share
  // the cache folder; null when there is none. Shared with the claim steps
  // of tasks that may outlive new cache folders.
  std::shared_ptr<kesh::fwk::ICompileClaims> m_compileClaims;
  std::size_t m_liveTasks = 0;  // queued by tracked assets and not gone yet
  // Keeps the claims folder of m_compileClaims while m_liveTasks > 0.
  std::shared_ptr<const void> m_claimFolderHold;
  kesh::fwk::IThreadPool* m_threadPool = nullptr;
  kesh::fwk::IBinarizationEventSink* m_eventSink = nullptr;  // not owned; null: no reports
  bool m_explainMisses = true;                               // whether a miss tells its handle why
  std::set<kesh::fwk::IBinarizationObserver*> m_observers;
  // The remote tier, shared with the look-ups of running tasks; null
  // without one. The names uploaded to it, each sent once.
  std::shared_ptr<CRemoteTier> m_remote;
  std::set<std::string> m_uploadedNames;
};

}  // namespace compiler
}  // namespace ondrel
