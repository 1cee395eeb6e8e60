/*
 * Sorts the entries of a folder listing into kinds by name and picks the indexes a cleanup should
 * remove, without touching the disk. A prune applies its rules in sequence over one list of cache
 * files ordered by last use, with a shared set of marks, so each rule sees what the earlier ones
 * chose. Records are decided last, because they depend on which cache files survive.
 */
#include "tracking/cache_prune_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "tracking/cache_counter_file.h"

namespace ondrel {
namespace compiler {

namespace {

// Arrays rather than pointers, because GroupOf takes the suffix length from sizeof, less one for
// the terminating null.
constexpr const char kCacheFileSuffix[] = ".bin";
constexpr const char kRecordSuffix[] = ".explain";

bool IsOwnFile(const SFolderEntry& entry) { return entry.m_regularFile && entry.m_currentUsers; }

bool IsOwn(const SFolderEntry& entry, ECacheEntryKind kind) {
  return IsOwnFile(entry) && KindOfCacheEntry(entry.m_name) == kind;
}

// A file exactly an hour old qualifies. A modification time in the future gives a negative age, so
// such a file stays.
bool IsOldLeftover(const SFolderEntry& entry, std::int64_t now) {
  return IsOwn(entry, ECacheEntryKind::eLeftover) && now - entry.m_modifiedTime >= kLeftoverAge;
}

// Older first; the name decides between equal times, so that every
// cleaner picks the same order.
bool UsedEarlier(const SFolderEntry& a, const SFolderEntry& b) {
  if (a.m_modifiedTime != b.m_modifiedTime) return a.m_modifiedTime < b.m_modifiedTime;
  return a.m_name < b.m_name;
}

// Whether name is "<base><suffix>" with a base that holds no ".".
bool IsNamed(const std::string& name, const std::string& suffix) {
  // The first "." must be where the suffix starts: "a_1.bin" passes, "a.b.bin" and a bare ".bin"
  // do not.
  return name.size() > suffix.size() && name.find('.') == name.size() - suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether name is "<base><suffix>.<more>": a save's private temporary file.
bool IsTemporaryOf(const std::string& name, const std::string& suffix) {
  // Something must follow the second ".": "a_1.bin.x7" is a temporary file, "a_1.bin." is not.
  const std::size_t at = name.find(suffix + ".");
  return at != std::string::npos && at > 0 && at == name.find('.') &&
         at + suffix.size() + 1 < name.size();
}

// The item and options of a cache file (its name without the stamp) or of
// an explanation record (its name).
std::string GroupOf(const std::string& name) {
  // Expects a name of one of those two kinds, as the suffix is cut off unchecked. "foo_O2_123.bin"
  // and "foo_O2.explain" both give "foo_O2"; a record has no stamp, so its last "_" part must
  // stay.
  if (IsNamed(name, kRecordSuffix)) return name.substr(0, name.size() - (sizeof kRecordSuffix - 1));
  const std::string base = name.substr(0, name.size() - (sizeof kCacheFileSuffix - 1));
  const std::size_t stamp = base.rfind('_');
  return stamp == std::string::npos ? base : base.substr(0, stamp);
}

}  // namespace

ECacheEntryKind KindOfCacheEntry(const std::string& name) {
  const std::string counterLeftover = std::string(kCounterFileName) + ".";
  // Tested before the rule on leading dots, which would put such a name under eOther. The counters
  // file itself does not match, since it lacks the further "." and suffix.
  if (name.compare(0, counterLeftover.size(), counterLeftover) == 0 &&
      name.size() > counterLeftover.size()) {
    return ECacheEntryKind::eLeftover;
  }
  if (name.empty() || name[0] == '.') return ECacheEntryKind::eOther;
  if (IsTemporaryOf(name, kCacheFileSuffix) || IsTemporaryOf(name, kRecordSuffix)) {
    return ECacheEntryKind::eLeftover;
  }
  if (IsNamed(name, kCacheFileSuffix)) return ECacheEntryKind::eCacheFile;
  if (IsNamed(name, kRecordSuffix)) return ECacheEntryKind::eRecord;
  return ECacheEntryKind::eOther;
}

bool IsCountedCacheFile(const SFolderEntry& entry) {
  return IsOwn(entry, ECacheEntryKind::eCacheFile);
}

SCacheFileCount CountCacheFiles(const std::vector<SFolderEntry>& entries) {
  SCacheFileCount count;
  for (const SFolderEntry& entry : entries) {
    if (!IsOwn(entry, ECacheEntryKind::eCacheFile)) continue;
    ++count.m_files;
    count.m_bytes += entry.m_size;
  }
  return count;
}

std::vector<std::size_t> PlanPrune(const std::vector<SFolderEntry>& entries,
                                   const kesh::fwk::SCachePruneRules& rules, std::int64_t now) {
  std::vector<std::size_t> remove;
  std::vector<std::size_t> files;  // cache files, least recently used first
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Needs no mark in chosen: a name has one kind, so a leftover is never in files as well.
    if (IsOldLeftover(entries[i], now)) remove.push_back(i);
    if (IsOwn(entries[i], ECacheEntryKind::eCacheFile)) files.push_back(i);
  }
  std::sort(files.begin(), files.end(),
            [&](std::size_t a, std::size_t b) { return UsedEarlier(entries[a], entries[b]); });

  // Indexed like entries. A file that breaks several rules is still returned once, which the
  // caller's subtraction of sizes relies on.
  std::vector<bool> chosen(entries.size(), false);
  const auto choose = [&](std::size_t i) {
    if (chosen[i]) return;
    chosen[i] = true;
    remove.push_back(i);
  };
  if (rules.m_olderThanSeconds) {
    // The entries' times are in nanoseconds. A file exactly at the age limit stays.
    const std::int64_t oldest = now - *rules.m_olderThanSeconds * 1000000000;
    for (std::size_t i : files) {
      if (entries[i].m_modifiedTime < oldest) choose(i);
    }
  }
  if (rules.m_keepLatest) {
    // Walks files backwards, newest first: with m_keepLatest 2 and three files in a group, the
    // oldest is chosen. Files already chosen by age are older than all survivors, so they take no
    // survivor's place.
    std::map<std::string, std::uint64_t> kept;  // per item and options, newest first
    for (auto i = files.rbegin(); i != files.rend(); ++i) {
      if (++kept[GroupOf(entries[*i].m_name)] > *rules.m_keepLatest) choose(*i);
    }
  }
  const std::uint64_t limit = rules.m_maxSize.value_or(0);
  if (limit > 0) {
    std::uint64_t bytes = 0;
    // Files chosen by the earlier rules are left out, so the size rule removes only what is still
    // needed.
    for (std::size_t i : files) bytes += chosen[i] ? 0 : entries[i].m_size;
    if (bytes > limit) {
      // 90 % rounded down, split so that multiplying a huge limit by 9 cannot overflow: 25 gives
      // 18 + 4 = 22.
      const std::uint64_t target = limit / 10 * 9 + limit % 10 * 9 / 10;
      // Oldest use first. With a limit of 1000 and files of 400, 300 and 350 bytes, the total of
      // 1050 must fall to 900; removing the first leaves 650 and ends the loop.
      for (std::size_t i : files) {
        if (bytes <= target) break;
        if (chosen[i]) continue;
        choose(i);
        bytes -= entries[i].m_size;
      }
    }
  }
  // An explanation record goes with the last cache file of its item and
  // options: it could explain nothing any more.
  std::set<std::string> kept;
  for (std::size_t i : files) {
    if (!chosen[i]) kept.insert(GroupOf(entries[i].m_name));
  }
  // This also takes records whose group had no cache file in the listing at all, even when no rule
  // chose anything.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (IsOwn(entries[i], ECacheEntryKind::eRecord) &&
        kept.count(GroupOf(entries[i].m_name)) == 0) {
      remove.push_back(i);
    }
  }
  return remove;
}

// Ignores the age of cache files and records; now matters only for leftovers, so a save in
// progress keeps its temporary file.
std::vector<std::size_t> PlanClear(const std::vector<SFolderEntry>& entries, std::int64_t now) {
  std::vector<std::size_t> remove;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (IsOldLeftover(entries[i], now) || IsOwn(entries[i], ECacheEntryKind::eCacheFile) ||
        IsOwn(entries[i], ECacheEntryKind::eRecord)) {
      remove.push_back(i);
    }
  }
  return remove;
}

}  // namespace compiler
}  // namespace ondrel
