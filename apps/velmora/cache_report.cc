/*
 * Turns the cache's counters, statistics, cleanup and verify reports into JSON for programs and
 * into English text for people. StatsJson nests CountersJson, which takes its remote part from
 * RemoteCountersJson; the text functions share Count for singular and plural and ByteSizeText for
 * sizes. JSON carries the raw numbers, so a size limit of 0 stays 0 there, while the text says
 * "none". No state is kept between calls; PrintStats writes to stdout, the other report functions
 * return their result.
 */
#include "velmora/cache_report.h"

#include "velmora/remote_settings.h"
#include "velmora/size_text.h"

namespace velmora {

namespace {

using kesh::fwk::SBinaryCacheCounters;

// "1 miss", "2 misses".
std::string Count(std::uint64_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so 0 gives "0 misses".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Adds up the hits of the separate read-only folders: 3 from one and 4 from another give 7, and no
// folders give 0.
std::uint64_t ReadFolderHits(const SBinaryCacheCounters& counters) {
  std::uint64_t hits = 0;
  for (const auto& folder : counters.m_readFolderHits) hits += folder.second;
  return hits;
}

std::string LimitText(std::uint64_t limit) {
  // 0 stands for no limit, so it must not reach ByteSizeText, which would show it as a size.
  return limit == 0 ? std::string("none") : ByteSizeText(limit);
}

}  // namespace

nlohmann::json CountersJson(const SBinaryCacheCounters& c) {
  // Starts as an empty object because a default json value is null: without read-only folders the
  // report then holds {} and readers find the same type in both cases.
  nlohmann::json readFolders = nlohmann::json::object();
  for (const auto& folder : c.m_readFolderHits) readFolders[folder.first] = folder.second;
  // nlohmann-json makes an object of this list because each element is a pair that starts with a
  // string; one element of another shape would turn the whole result into an array.
  return {{"hits", c.m_hits},
          {"read_only_hits", readFolders},
          {"misses", c.m_misses},
          {"compiles", c.m_compiles},
          {"failed_compiles", c.m_failedCompiles},
          {"damaged_replaced", c.m_damagedReplaced},
          {"removed_by_cleanup", c.m_removedByCleanup},
          {"bytes_read", c.m_bytesRead},
          {"bytes_written", c.m_bytesWritten},
          {"from_other_compiles", c.m_fromOtherCompiles},
          {"remote", RemoteCountersJson(c.m_remote)}};
}

nlohmann::json StatsJson(const kesh::fwk::SBinaryCacheStats& stats) {
  return {{"folder", stats.m_folder},
          {"files", stats.m_files},
          {"bytes", stats.m_bytes},
          {"limit", stats.m_sizeLimit},
          {"counters", CountersJson(stats.m_counters)}};
}

// Also carries removed_records and not_removed, which CleanupLine leaves out of its text.
nlohmann::json CleanupJson(const kesh::fwk::SCacheCleanupReport& r) {
  return {{"removed_files", r.m_removedFiles},
          {"removed_bytes", r.m_removedBytes},
          {"removed_leftovers", r.m_removedLeftovers},
          {"removed_records", r.m_removedRecords},
          {"not_removed", r.m_notRemoved},
          {"files", r.m_files},
          {"bytes", r.m_bytes}};
}

nlohmann::json VerifyJson(const kesh::fwk::SCacheVerifyReport& r) {
  return {{"checked", r.m_checked},
          {"matching", r.m_matching},
          {"older", r.m_older},
          {"damaged", r.m_damaged},
          {"removed", r.m_removed}};
}

std::string CountersLine(const SBinaryCacheCounters& c) {
  std::string line = Count(c.m_hits, "hit", "hits");
  // Tests for entries, not for hits: a single folder with 0 hits still adds "(+0 from read-only
  // folders)". These hits are shown beside m_hits and not added to it.
  if (!c.m_readFolderHits.empty()) {
    line += " (+" + std::to_string(ReadFolderHits(c)) + " from read-only folders)";
  }
  // The remote counters are not part of this line; PrintStats and CountersJson show them.
  return line + ", " + Count(c.m_misses, "miss", "misses") + ", " +
         Count(c.m_compiles, "compile", "compiles") + ", " +
         Count(c.m_failedCompiles, "failed compile", "failed compiles") + ", " +
         std::to_string(c.m_fromOtherCompiles) + " from other compiles, " +
         std::to_string(c.m_damagedReplaced) + " damaged replaced, " +
         std::to_string(c.m_removedByCleanup) + " removed, " + ByteSizeText(c.m_bytesRead) +
         " read, " + ByteSizeText(c.m_bytesWritten) + " written";
}

void PrintStats(const kesh::fwk::SBinaryCacheStats& s) {
  const SBinaryCacheCounters& c = s.m_counters;
  std::printf("folder: %s\n", s.m_folder.c_str());
  // The casts match %llu, since std::uint64_t is unsigned long on some platforms.
  std::printf("files: %llu (%s)\n", static_cast<unsigned long long>(s.m_files),
              ByteSizeText(s.m_bytes).c_str());
  std::printf("limit: %s\n", LimitText(s.m_sizeLimit).c_str());
  std::printf("hits: %llu\n", static_cast<unsigned long long>(c.m_hits));
  for (const auto& folder : c.m_readFolderHits) {
    std::printf("hits from %s: %llu\n", folder.first.c_str(),
                static_cast<unsigned long long>(folder.second));
  }
  // The shared value type lets one format string print all these counters, zeros included. A new
  // counter needs just an entry here, and the order of entries is the order of output.
  const std::pair<const char*, std::uint64_t> lines[] = {
      {"misses", c.m_misses},
      {"compiles", c.m_compiles},
      {"failed compiles", c.m_failedCompiles},
      {"from other compiles", c.m_fromOtherCompiles},
      {"damaged files replaced", c.m_damagedReplaced},
      {"removed by cleanup", c.m_removedByCleanup},
      {"remote hits", c.m_remote.m_hits},
      {"remote misses", c.m_remote.m_misses},
      {"remote uploads", c.m_remote.m_uploads},
      {"remote dropped uploads", c.m_remote.m_droppedUploads},
      {"remote errors", c.m_remote.m_errors},
      {"remote timeouts", c.m_remote.m_timeouts},
      {"remote damaged values", c.m_remote.m_damaged},
  };
  for (const auto& line : lines) {
    std::printf("%s: %llu\n", line.first, static_cast<unsigned long long>(line.second));
  }
  // The temporary strings live until the end of the whole printf statement, so their c_str()
  // pointers stay valid while it prints.
  std::printf("read: %s\nwritten: %s\n", ByteSizeText(c.m_bytesRead).c_str(),
              ByteSizeText(c.m_bytesWritten).c_str());
}

// With 1 removed file, 0 leftovers and 2 files left this reads "removed 1 file (...) and 0
// leftovers; 2 files (...) left".
std::string CleanupLine(const kesh::fwk::SCacheCleanupReport& r) {
  return "removed " + Count(r.m_removedFiles, "file", "files") + " (" +
         ByteSizeText(r.m_removedBytes) + ") and " +
         Count(r.m_removedLeftovers, "leftover", "leftovers") + "; " +
         Count(r.m_files, "file", "files") + " (" + ByteSizeText(r.m_bytes) + ") left";
}

}  // namespace velmora
