#pragma once

// How the command shows the cache folder's counters, statistics and
// cleanup reports: as text lines on stdout and as JSON (nlohmann-json).

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/binary_cache_admin.h"

namespace velmora {

nlohmann::json CountersJson(const kesh::fwk::SBinaryCacheCounters& counters);
nlohmann::json StatsJson(const kesh::fwk::SBinaryCacheStats& stats);
nlohmann::json CleanupJson(const kesh::fwk::SCacheCleanupReport& report);
nlohmann::json VerifyJson(const kesh::fwk::SCacheVerifyReport& report);

// One line: "3 hits, 1 miss, ..., 1.2 KiB read, 4.0 KiB written".
std::string CountersLine(const kesh::fwk::SBinaryCacheCounters& counters);
// "folder: ...", "files: ...", "limit: ...", then one line per counter.
void PrintStats(const kesh::fwk::SBinaryCacheStats& stats);
// "removed N files (SIZE) and N leftovers; N files (SIZE) left".
std::string CleanupLine(const kesh::fwk::SCacheCleanupReport& report);

}  // namespace velmora
