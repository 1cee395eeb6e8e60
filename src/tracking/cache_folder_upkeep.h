#pragma once

// CCacheFolderUpkeep: the work on a cache folder as a whole, through the
// file-system seam: adding a run's counters to the folder's counters file,
// marking the files that served as used, pruning, clearing, checking every
// file, and the statistics.
//
// Several processes (and threads) may do this on one folder at once: every
// change of the counters file and every removal happens while the folder's
// lock file (".velmora-lock") is held, so that one cleaner works at a time,
// counters are never lost between two runs that end together, and the
// listing a cleanup removes from is its own. The counters file is replaced
// whole (docs/cache-layout.md); reading it needs no lock. Files being
// written have no name yet (or a leftover's, kept for an hour), so they are
// never removed; a file removed while another process reads it stays
// readable to that process. A prune and a clear also remove the lock files
// of compile claims that no process holds (tracking/folder_compile_claims.h).
//
// Stateless beyond the folder; any thread. Operations wait for the lock and
// may take long on a big folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/file_system.h"
#include "framework/binary_cache_admin.h"
#include "results/cache_file_trailer.h"
#include "tracking/cache_counter_file.h"

namespace ondrel {
namespace compiler {

// What a run adds to its cache folder when it ends.
struct SRunShare {
  kesh::fwk::SBinaryCacheCounters m_counters;
  // Cache files the run wrote under names that were free (their bytes and
  // those of replaced files are in m_counters.m_bytesWritten).
  std::uint64_t m_newFiles = 0;
  std::vector<std::string> m_usedFiles;  // names of the cache files that served
};

class CCacheFolderUpkeep {
 public:
  // Whether a cache file can serve, from its name and bytes.
  using FileCheck =
      std::function<ECacheFileCheck(const std::string& name, const std::vector<unsigned char>&)>;

  // The file system must outlive the object.
  CCacheFolderUpkeep(IFileSystem& fileSystem, std::string folder);

  // Marks the used files, then adds the share to the counters; counts the
  // folder's files again when that was last done over an hour ago, and
  // when they hold more than sizeLimit bytes (not 0), prunes the least
  // recently used down to 90 % of it. Returns the files removed. A folder
  // that cannot be locked or written loses the share.
  std::uint64_t FinishRun(const SRunShare& share, std::uint64_t sizeLimit);
  // Marks the cache files of those names as used now (a prune keeps the
  // most recently used).
  void MarkUsed(const std::vector<std::string>& names);

  // The counters and the count of files (from the counters file; counted
  // from the folder only when it was never counted).
  kesh::fwk::SBinaryCacheStats ReadStats();
  // Zeroes the counters; empty on success, else why not.
  std::string ResetCounters();
  kesh::fwk::SCacheCleanupReport Prune(const kesh::fwk::SCachePruneRules& rules);
  kesh::fwk::SCacheCleanupReport Clear();
  kesh::fwk::SCacheVerifyReport Verify(bool fix, const FileCheck& check);

 private:
  std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
  EFileError Lock(std::unique_ptr<IFileLock>& lock, std::string& error);
  SCounterFile ReadCounterFile();
  void WriteCounterFile(const SCounterFile& file);
  // Lists the folder into entries and counts it into file; false (with
  // error set) when it cannot be listed.
  bool ListAndCount(std::vector<SFolderEntry>& entries, SCounterFile& file, std::string& error);
  // Removes the chosen entries, counts them into the report and sets the
  // file's count of files to what is left. The lock is held.
  void Remove(const std::vector<SFolderEntry>& entries, const std::vector<std::size_t>& chosen,
              SCounterFile& file, kesh::fwk::SCacheCleanupReport& report);
  // Lists, plans with plan, removes and rewrites the counters, under the lock.
  kesh::fwk::SCacheCleanupReport Cleanup(
      const std::function<std::vector<std::size_t>(const std::vector<SFolderEntry>&)>& plan);

  IFileSystem& m_fileSystem;
  const std::string m_folder;
};

}  // namespace compiler
}  // namespace ondrel
