#pragma once

// The counters file of a cache folder, ".velmora-counters": what every run
// that ended there added up, and the folder's cache files and bytes as
// last counted. Text, one "key value" line each after a first line
// "velmora-cache-counters 1"; the hits of a read-only folder are
// "read_only_hits value path", with the path's spaces, controls and "%" as
// "%" and two hexadecimal digits; the remote tier's counters are keys
// "remote_...". Lines of keys this build does not know
// (a later build's) are kept as they are when the file is rewritten; lines
// that do not parse are left out. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/binary_cache_admin.h"

namespace ondrel {
namespace compiler {

constexpr const char* kCounterFileName = ".velmora-counters";

struct SCounterFile {
  kesh::fwk::SBinaryCacheCounters m_counters;
  bool m_counted = false;  // whether the file holds the files, bytes and time below
  std::uint64_t m_files = 0;
  std::uint64_t m_bytes = 0;
  std::int64_t m_countedAt = 0;        // when they were last counted, seconds since 1970
  std::vector<std::string> m_unknown;  // lines of unknown keys, whole
};

SCounterFile ParseCounterFile(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> FormatCounterFile(const SCounterFile& file);

// to += add, and what `from` gained over `since` (every counter of `from`
// at least that of `since`).
void AddCounters(kesh::fwk::SBinaryCacheCounters& to, const kesh::fwk::SBinaryCacheCounters& add);
kesh::fwk::SBinaryCacheCounters CountersGained(const kesh::fwk::SBinaryCacheCounters& from,
                                               const kesh::fwk::SBinaryCacheCounters& since);
// Whether every counter is zero.
bool IsZero(const kesh::fwk::SBinaryCacheCounters& counters);

}  // namespace compiler
}  // namespace ondrel
