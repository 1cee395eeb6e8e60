/*
 * Keeps a cache folder's counters, file count and size in step with what is on disk. An operation
 * that changes the folder takes the folder lock, reads the counters file, lists the folder where
 * it needs exact numbers, removes the entries chosen by a plan or a check, and writes the counters
 * back last. The counters are changed in memory and saved once, so an early return leaves the
 * stored ones as they were. Reading statistics and verifying without fixing take no lock and write
 * nothing.
 */
#include "tracking/cache_folder_upkeep.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "tracking/cache_prune_plan.h"
#include "tracking/cache_tier.h"
#include "tracking/folder_compile_claims.h"

namespace ondrel {
namespace compiler {

namespace {

using kesh::fwk::SCacheCleanupReport;

constexpr const char* kLockFileName = ".velmora-lock";
// The counters file is small; anything longer is not one.
constexpr std::uint64_t kMaxCounterFileSize = 1 << 20;
// How long a count of the folder's files stands before a run counts again
// (other programs may have added or removed files meanwhile).
constexpr std::int64_t kRecountSeconds = 3600;

// Wall-clock time, because it is compared with file modification times and with a time stored by
// earlier processes. It can jump backwards, which FinishRun allows for.
std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t NowSeconds() { return NowNanoseconds() / 1000000000; }

// "permission denied", "no space left on device", ...
std::string ErrorText(EFileError error) { return std::strerror(FileErrorNumber(error)); }

// Changes only the count and its time, in memory; the run counters in m_counters stay, and nothing
// reaches the disk before the file is written.
void SetCount(SCounterFile& file, const SCacheFileCount& count) {
  file.m_files = count.m_files;
  file.m_bytes = count.m_bytes;
  file.m_countedAt = NowSeconds();
  file.m_counted = true;
}

}  // namespace

CCacheFolderUpkeep::CCacheFolderUpkeep(IFileSystem& fileSystem, std::string folder)
    : m_fileSystem(fileSystem), m_folder(std::move(folder)) {}

// No caller unlocks explicitly: the lock lasts as long as the object in the caller's local
// pointer, so that pointer must stay in scope until the counters file is written.
EFileError CCacheFolderUpkeep::Lock(std::unique_ptr<IFileLock>& lock, std::string& error) {
  const EFileError result = m_fileSystem.LockFile(PathOf(kLockFileName), lock);
  if (result != EFileError::eNone) {
    error = "cannot lock " + PathOf(kLockFileName) + ": " + ErrorText(result);
  }
  return result;
}

// A failed read is not reported. ParseCounterFile gets whatever bytes there are, and callers look
// at m_counted to learn whether the count can be used.
SCounterFile CCacheFolderUpkeep::ReadCounterFile() {
  std::vector<unsigned char> bytes;
  m_fileSystem.ReadFile(PathOf(kCounterFileName), kMaxCounterFileSize, EFileOwners::eCurrentUser,
                        bytes);
  return ParseCounterFile(bytes);
}

// Drops the result of the write; ResetCounters calls ReplaceFile itself because it has to report a
// failure.
void CCacheFolderUpkeep::WriteCounterFile(const SCounterFile& file) {
  ReplaceFile(m_fileSystem, m_folder, kCounterFileName, FormatCounterFile(file));
}

// On failure file keeps its earlier count, since SetCount runs only after a complete listing.
bool CCacheFolderUpkeep::ListAndCount(std::vector<SFolderEntry>& entries, SCounterFile& file,
                                      std::string& error) {
  const EFileError result = m_fileSystem.ListFolder(m_folder, entries);
  if (result != EFileError::eNone) {
    error = "cannot read " + m_folder + ": " + ErrorText(result);
    return false;
  }
  SetCount(file, CountCacheFiles(entries));
  return true;
}

// Each index may be in chosen only once: a second attempt would find the file gone and subtract it
// from the count again.
void CCacheFolderUpkeep::Remove(const std::vector<SFolderEntry>& entries,
                                const std::vector<std::size_t>& chosen, SCounterFile& file,
                                SCacheCleanupReport& report) {
  // Starts from the listing, not from the stored count, so an estimate that had drifted is
  // corrected here. With 10 files of 100 bytes, two chosen and one that cannot be removed, 9 files
  // and 900 bytes are left and m_notRemoved is 1.
  SCacheFileCount left = CountCacheFiles(entries);
  for (std::size_t i : chosen) {
    const SFolderEntry& entry = entries[i];
    const EFileError result = m_fileSystem.RemoveFile(PathOf(entry.m_name));
    if (result != EFileError::eNone && result != EFileError::eNotFound) {
      ++report.m_notRemoved;
      continue;
    }
    // The same test as in CountCacheFiles, so only what was added is subtracted and the unsigned
    // totals cannot wrap. A file that was already gone is subtracted too, as it no longer takes
    // space.
    if (IsCountedCacheFile(entry)) {
      --left.m_files;
      left.m_bytes -= entry.m_size;
    }
    if (result != EFileError::eNone) continue;  // removed by someone else: not counted
    switch (KindOfCacheEntry(entry.m_name)) {
      case ECacheEntryKind::eCacheFile:
        ++report.m_removedFiles;
        report.m_removedBytes += entry.m_size;
        break;
      case ECacheEntryKind::eRecord:
        ++report.m_removedRecords;
        break;
      case ECacheEntryKind::eLeftover:
      case ECacheEntryKind::eOther:
        ++report.m_removedLeftovers;
        break;
    }
  }
  SetCount(file, left);
  report.m_files = left.m_files;
  report.m_bytes = left.m_bytes;
}

// If the lock or the listing fails, the report carries only m_error and nothing is removed or
// written. The indexes that plan returns are valid only for the listing it was given.
SCacheCleanupReport CCacheFolderUpkeep::Cleanup(
    const std::function<std::vector<std::size_t>(const std::vector<SFolderEntry>&)>& plan) {
  SCacheCleanupReport report;
  std::unique_ptr<IFileLock> lock;
  if (Lock(lock, report.m_error) != EFileError::eNone) return report;
  // Read only once the lock is held: otherwise a run ending in between could save its counters and
  // have them overwritten by the older values below.
  SCounterFile file = ReadCounterFile();
  std::vector<SFolderEntry> entries;
  if (!ListAndCount(entries, file, report.m_error)) return report;
  Remove(entries, plan(entries), file, report);
  // Added before the sum below, so stale claim files count as removed by cleanup. Explanation
  // records do not: 3 cache files, 2 records and 1 leftover add 4.
  report.m_removedLeftovers += RemoveStaleClaimFiles(m_fileSystem, m_folder);
  file.m_counters.m_removedByCleanup += report.m_removedFiles + report.m_removedLeftovers;
  WriteCounterFile(file);
  return report;
}

std::uint64_t CCacheFolderUpkeep::FinishRun(const SRunShare& share, std::uint64_t sizeLimit) {
  // Marked before the lock is taken: a file that served stays, also in the
  // prune this run may make below.
  MarkUsed(share.m_usedFiles);
  std::unique_ptr<IFileLock> lock;
  std::string error;
  if (Lock(lock, error) != EFileError::eNone) return 0;
  SCounterFile file = ReadCounterFile();
  AddCounters(file.m_counters, share.m_counters);
  const std::int64_t now = NowSeconds();
  std::vector<SFolderEntry> entries;
  bool listed = false;
  // Recounts when there is no count, when it is an hour old, or when the clock was set back, which
  // would otherwise keep an old count valid until the clock caught up. A count made at 1000 is
  // still used at 4599 and renewed at 4600.
  if (!file.m_counted || now - file.m_countedAt >= kRecountSeconds || now < file.m_countedAt) {
    listed = ListAndCount(entries, file, error);
  } else {
    // Only without a new listing: a listing already includes the files this run wrote, and adding
    // them again would count them twice.
    file.m_files += share.m_newFiles;
    file.m_bytes += share.m_counters.m_bytesWritten;
  }
  // The count may be high (a replaced file is counted again); the prune
  // goes by the listing.
  SCacheCleanupReport report;
  // A listing made above is reused. If the estimate says 1100 bytes against a limit of 1000 but
  // the listing finds 950, no cache file goes for its size, and Remove stores the true 950.
  if (sizeLimit > 0 && file.m_bytes > sizeLimit && (listed || ListAndCount(entries, file, error))) {
    kesh::fwk::SCachePruneRules rules;
    rules.m_maxSize = sizeLimit;
    Remove(entries, PlanPrune(entries, rules, NowNanoseconds()), file, report);
  }
  const std::uint64_t removed = report.m_removedFiles + report.m_removedLeftovers;
  file.m_counters.m_removedByCleanup += removed;
  WriteCounterFile(file);
  return removed;
}

// The names are file names with their suffix, since PathOf here adds only the folder. Needs no
// lock, as neither the counters file nor the set of files changes.
void CCacheFolderUpkeep::MarkUsed(const std::vector<std::string>& names) {
  for (const std::string& name : names) m_fileSystem.MarkFileUsed(PathOf(name));
}

kesh::fwk::SBinaryCacheStats CCacheFolderUpkeep::ReadStats() {
  kesh::fwk::SBinaryCacheStats stats;
  stats.m_folder = m_folder;
  SCounterFile file = ReadCounterFile();
  std::vector<SFolderEntry> entries;
  // This count serves the answer only; it is not saved, because the lock is not held.
  if (!file.m_counted) ListAndCount(entries, file, stats.m_error);
  stats.m_files = file.m_files;
  stats.m_bytes = file.m_bytes;
  stats.m_counters = file.m_counters;
  return stats;
}

std::string CCacheFolderUpkeep::ResetCounters() {
  std::unique_ptr<IFileLock> lock;
  std::string error;
  if (Lock(lock, error) != EFileError::eNone) return error;
  SCounterFile file = ReadCounterFile();
  // The file count and its time stay, so a reset does not force the next run to list the folder.
  file.m_counters = kesh::fwk::SBinaryCacheCounters();
  const EFileError result =
      ReplaceFile(m_fileSystem, m_folder, kCounterFileName, FormatCounterFile(file));
  if (result != EFileError::eNone) {
    return "cannot write " + PathOf(kCounterFileName) + ": " + ErrorText(result);
  }
  return std::string();
}

SCacheCleanupReport CCacheFolderUpkeep::Prune(const kesh::fwk::SCachePruneRules& rules) {
  return Cleanup([&](const std::vector<SFolderEntry>& entries) {
    // The time is taken after the wait for the lock and the listing, so ages are right however
    // long the wait was.
    return PlanPrune(entries, rules, NowNanoseconds());
  });
}

SCacheCleanupReport CCacheFolderUpkeep::Clear() {
  return Cleanup([](const std::vector<SFolderEntry>& entries) {
    return PlanClear(entries, NowNanoseconds());
  });
}

kesh::fwk::SCacheVerifyReport CCacheFolderUpkeep::Verify(bool fix, const FileCheck& check) {
  kesh::fwk::SCacheVerifyReport report;
  // Removing needs the lock; only checking does not.
  std::unique_ptr<IFileLock> lock;
  if (fix && Lock(lock, report.m_error) != EFileError::eNone) return report;
  SCounterFile file = ReadCounterFile();
  std::vector<SFolderEntry> entries;
  if (!ListAndCount(entries, file, report.m_error)) return report;
  std::vector<std::size_t> damaged;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SFolderEntry& entry = entries[i];
    if (KindOfCacheEntry(entry.m_name) != ECacheEntryKind::eCacheFile) continue;
    const EFileError read = m_fileSystem.ReadFile(PathOf(entry.m_name), kMaxCacheFileSize,
                                                  EFileOwners::eCurrentUser, bytes);
    if (read == EFileError::eNotFound) continue;  // removed meanwhile
    ++report.m_checked;
    // A file that cannot be read counts as damaged without being passed to check.
    const ECacheFileCheck result =
        read == EFileError::eNone ? check(entry.m_name, bytes) : ECacheFileCheck::eDamaged;
    if (result == ECacheFileCheck::eTrailerMatches) ++report.m_matching;
    if (result == ECacheFileCheck::eNoTrailer) ++report.m_older;
    if (result != ECacheFileCheck::eDamaged) continue;
    report.m_damaged.push_back(entry.m_name);
    damaged.push_back(i);
  }
  // Without fix the fresh count is dropped, since writing it needs the lock.
  if (!fix) return report;
  SCacheCleanupReport removal;
  Remove(entries, damaged, file, removal);
  // Every index in damaged has a cache file's name, so m_removedFiles covers all removals. Files
  // that could not be removed show as the difference between m_damaged and m_removed.
  report.m_removed = removal.m_removedFiles;
  WriteCounterFile(file);
  return report;
}

}  // namespace compiler
}  // namespace ondrel
