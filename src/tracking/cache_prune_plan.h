#pragma once

// Which entries of a cache folder a cleanup removes, from the folder's
// listing. Only the user's own regular files are ever chosen, and only
// three kinds of them:
// - cache files, "<cache name>.bin" (a cache name holds no "."), whose
//   modification time is the time they were written or last served;
// - explanation records, "<item and options>.explain", which go with the
//   last cache file of their item and options;
// - leftovers of saves that were interrupted (a private temporary file
//   "<cache name>.bin.<suffix>" or "<record>.explain.<suffix>", or one of
//   the counters file), once they are an hour old: a younger one may still
//   be written.
// Everything else (the lock and counters files, the folder of compile
// claims, other names) is left, and the size limit counts the cache files
// alone. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/file_system.h"
#include "framework/binary_cache_admin.h"

namespace ondrel {
namespace compiler {

enum class ECacheEntryKind { eCacheFile, eRecord, eLeftover, eOther };

// The kind a name has (whatever the entry is).
ECacheEntryKind KindOfCacheEntry(const std::string& name);

// How old a leftover is before a cleanup removes it.
constexpr std::int64_t kLeftoverAge = std::int64_t{3600} * 1000000000;  // nanoseconds

struct SCacheFileCount {
  std::uint64_t m_files = 0;
  std::uint64_t m_bytes = 0;
};

// Whether the entry is a cache file that counts: the user's own regular file.
bool IsCountedCacheFile(const SFolderEntry& entry);

// The user's own regular cache files of the listing.
SCacheFileCount CountCacheFiles(const std::vector<SFolderEntry>& entries);

// The entries to remove (indexes into entries): leftovers, then cache files older than
// rules.m_olderThanSeconds, then those beyond the rules.m_keepLatest newest of their item and
// options (the name up to its last "_", before the stamp), then, when the cache files left hold
// more than rules.m_maxSize bytes (set and not 0), the least recently used ones until they hold at
// most 90 % of it. now: the time the ages are taken from, in the entries' unit.
std::vector<std::size_t> PlanPrune(const std::vector<SFolderEntry>& entries,
                                   const kesh::fwk::SCachePruneRules& rules, std::int64_t now);
// Every cache file and explanation record, and the leftovers.
std::vector<std::size_t> PlanClear(const std::vector<SFolderEntry>& entries, std::int64_t now);

}  // namespace compiler
}  // namespace ondrel
