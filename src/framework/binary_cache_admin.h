#pragma once

// IBinaryCacheAdmin: what a host needs to manage the manager's disk cache
// folder: its size limit, the counters of this run and of every run before
// (kept in the folder), cleanup, and a check of every file. The
// "BinarizationManager" service offers it beside IBinarizationManager; a
// host finds it with dynamic_cast on the service.
//
// Threads: the host's UI thread, like the manager. The cache files that
// deliveries save are written on the manager's own background thread; the
// counters, FinishRun and every call below wait until the saves queued
// before them are written, and then return. The upkeep FinishRun starts
// runs on that same thread. GetCacheStats, ResetCacheCounters, PruneCache,
// ClearCache and VerifyCache do their work on the calling thread and may
// take long on a big folder (a command-line host calls them; an interactive
// one calls them off its UI thread while nothing else uses the manager).
// Everything acts on the cache folder given to SetCacheFolders; without one
// the reports carry an error text and nothing is done.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/export.h"
#include "framework/remote_cache.h"

namespace kesh {
namespace fwk {

// The size limit of a cache folder unless the host sets another: 5 GiB.
constexpr std::uint64_t kDefaultCacheSizeLimit = std::uint64_t{5} << 30;

// What the cache did. In a run: since the manager was made; in the folder:
// summed over every run that ended there since the counters were zeroed.
struct SBinaryCacheCounters {
  std::uint64_t m_hits = 0;                               // served from the cache folder
  std::map<std::string, std::uint64_t> m_readFolderHits;  // served from a read-only folder, by path
  std::uint64_t m_misses = 0;                             // looked up and found in no folder
  std::uint64_t m_compiles = 0;                           // compiles that gave a valid result
  std::uint64_t m_failedCompiles = 0;                     // compiles that gave a failed result
  std::uint64_t m_damagedReplaced = 0;                    // damaged files replaced by a new save
  std::uint64_t m_removedByCleanup = 0;  // cache files and leftovers removed by cleanup
  std::uint64_t m_bytesRead = 0;         // read from cache files, in every folder
  std::uint64_t m_bytesWritten = 0;      // written to the cache folder
  // Misses served by another process's compile: it held the item's claim,
  // and its result was read from the cache folder (not in m_compiles).
  std::uint64_t m_fromOtherCompiles = 0;
  SRemoteCacheCounters m_remote;  // of the remote tier (Redis), when there is one
};

struct SBinaryCacheStats {
  std::string m_folder;  // empty without a cache folder
  // The cache files in the folder and their bytes: counted exactly by every
  // cleanup and at least hourly at the end of a run, and brought up by each
  // run with what it wrote.
  std::uint64_t m_files = 0;
  std::uint64_t m_bytes = 0;
  std::uint64_t m_sizeLimit = 0;  // 0: none
  SBinaryCacheCounters m_counters;
  std::string m_error;  // why the folder could not be read; empty on success
};

// What a prune removes. Options left empty do not apply.
struct SCachePruneRules {
  // Over this many bytes, the least recently used files go until the
  // folder is under 90 % of it; empty: the manager's limit. 0: none.
  std::optional<std::uint64_t> m_maxSize;
  // Files not used for this many seconds go.
  std::optional<std::int64_t> m_olderThanSeconds;
  // Of the files of each item and options, only the newest this many stay.
  std::optional<std::uint64_t> m_keepLatest;
};

struct SCacheCleanupReport {
  std::uint64_t m_removedFiles = 0;  // cache files removed
  std::uint64_t m_removedBytes = 0;
  std::uint64_t m_removedLeftovers = 0;  // temporary files of interrupted saves
  std::uint64_t m_removedRecords = 0;    // explanation records of items left without files
  std::uint64_t m_files = 0;             // cache files left, and their bytes
  std::uint64_t m_bytes = 0;
  std::uint64_t m_notRemoved = 0;  // files that should have gone but could not be removed
  std::string m_error;             // why nothing was done; empty on success
};

struct SCacheVerifyReport {
  std::uint64_t m_checked = 0;         // cache files looked at
  std::uint64_t m_matching = 0;        // whole, with a matching check trailer
  std::uint64_t m_older = 0;           // whole, without a trailer (written by an older build)
  std::vector<std::string> m_damaged;  // names of the files that cannot serve
  std::uint64_t m_removed = 0;         // of those, removed (fix)
  std::string m_error;                 // why the folder could not be checked; empty on success
};

class VELMORA_EXPORT IBinaryCacheAdmin {
 public:
  virtual ~IBinaryCacheAdmin() = default;

  // The cache folder's size limit in bytes (0: none); kDefaultCacheSizeLimit
  // until set.
  virtual void SetCacheSizeLimit(std::uint64_t bytes) = 0;
  virtual std::uint64_t GetCacheSizeLimit() = 0;

  // This run's counters (removals as far as the upkeep has got), once the
  // saves queued so far are written.
  virtual SBinaryCacheCounters GetRunCounters() = 0;
  // Ends a run: once the run's saves are written, on the background
  // thread, adds what the counters gained
  // since the last FinishRun to the folder's counters, marks the files that
  // served as used, and prunes the folder when it is over its limit. The
  // manager does this itself when it goes, and waits for it.
  virtual void FinishRun() = 0;
  // Whether the upkeep is done: every save queued so far written, and what
  // FinishRun started.
  virtual bool IsCacheUpkeepDone() = 0;

  virtual SBinaryCacheStats GetCacheStats() = 0;
  // Sets every counter of the folder to zero (the files and bytes stay).
  // Empty on success, else why not.
  virtual std::string ResetCacheCounters() = 0;
  virtual SCacheCleanupReport PruneCache(const SCachePruneRules& rules) = 0;
  // Removes every cache file of the folder.
  virtual SCacheCleanupReport ClearCache() = 0;
  // Checks every cache file's trailer and stamp; with fix, removes the
  // damaged ones.
  virtual SCacheVerifyReport VerifyCache(bool fix) = 0;

  // Waits until IsCacheUpkeepDone, for at most timeoutSeconds, and returns
  // it. The wait ends as the upkeep does, so a host that has nothing left
  // but to wait for it need not look again and again.
  virtual bool WaitForCacheUpkeep(double timeoutSeconds) = 0;
};

}  // namespace fwk
}  // namespace kesh
