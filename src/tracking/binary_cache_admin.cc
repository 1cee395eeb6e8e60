// The manager's administration of its cache folder (IBinaryCacheAdmin):
// this run's counters, the end of a run, statistics, cleanup and the check
// of every file. The work on the folder is CCacheFolderUpkeep's; at the
// end of a run it happens on the upkeep thread.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "framework/binarization_factory.h"
#include "framework/graph_binarization_reader.h"
#include "host/yr_smart_pointer.h"
#include "identifiers/vusk_uid.h"
#include "results/cache_file_trailer.h"
#include "tracking/binarization_manager.h"
#include "tracking/cache_counter_file.h"
#include "tracking/cache_folder_upkeep.h"

namespace ondrel {
namespace compiler {

namespace {

using kesh::fwk::IBinarizationFactory;

// The stamp a cache file's name ends with: "..._<stamp>.bin".
bool StampOfFileName(const std::string& fileName, VuskUID& stamp) {
  const std::size_t end = fileName.rfind('.');
  const std::size_t start = fileName.rfind('_', end);
  if (end == std::string::npos || start == std::string::npos ||
      end - start - 1 != static_cast<std::size_t>(VuskUID::kTextLength)) {
    return false;
  }
  const std::string text = fileName.substr(start + 1, end - start - 1);
  if (!VuskUID::IsUID(text.c_str())) return false;
  stamp = VuskUID(text.c_str(), true);
  return true;
}

// Whether a cache file can serve. A file in which a reader of stamped
// stream forms (the graph factory) reads a whole stream form is of that
// kind: it serves when the stream form ends where the file's trailer starts
// (or, without a trailer, where the file ends: an older file) and holds the
// stamp the name ends with. Any other file (of a kind whose stream form is a
// block read whole, or one that does not read) has only its trailer to
// vouch for it.
ECacheFileCheck CheckCacheFile(const std::map<const char*, IBinarizationFactory*>& factories,
                               const std::string& fileName,
                               const std::vector<unsigned char>& bytes) {
  VuskUID named;
  if (!StampOfFileName(fileName, named)) return ECacheFileCheck::eDamaged;
  kesh::fwk::CBinarizationStamp stamp;
  std::memcpy(stamp.m_words, named.Bytes(), sizeof stamp.m_words);
  const SCacheFileBody body = FindCacheFileBody(bytes.data(), bytes.size());
  const std::vector<unsigned char> stream(bytes.begin(), bytes.begin() + body.m_streamSize);
  for (const auto& entry : factories) {
    if (dynamic_cast<kesh::fwk::IGraphBinarizationReader*>(entry.second) == nullptr) continue;
    kesh::fwk::ByteInputStream input(stream);
    const YRSmartPointer<kesh::fwk::IBinarization> loaded =
        entry.second->CreateFromStream(input, stamp);
    if (!loaded || !loaded->IsValid()) continue;
    const ECacheFileCheck check = ClassifyCacheFile(body, true, input.GetPosition());
    return loaded->GetBinarizationStamp() == stamp ? check : ECacheFileCheck::eDamaged;
  }
  return body.m_trailerMatches ? ECacheFileCheck::eTrailerMatches : ECacheFileCheck::eDamaged;
}

kesh::fwk::SCacheCleanupReport NoFolder() {
  kesh::fwk::SCacheCleanupReport report;
  report.m_error = "no cache folder";
  return report;
}

}  // namespace

void CBinarizationManager::CountCompile(bool valid) {
  ++(valid ? m_runCounters.m_compiles : m_runCounters.m_failedCompiles);
}

void CBinarizationManager::AddTierCounters(const ICacheTier& tier, SRunTotals& totals) const {
  const STierCounters counters = tier.GetCounters();
  if (&tier == m_cacheTier) {
    totals.m_counters.m_hits += counters.m_hits;
  } else if (counters.m_hits > 0) {
    totals.m_counters.m_readFolderHits[tier.GetLocation()] += counters.m_hits;
  }
  totals.m_counters.m_bytesRead += counters.m_bytesRead;
  totals.m_counters.m_bytesWritten += counters.m_bytesWritten;
  totals.m_newFiles += counters.m_newFiles;
}

CBinarizationManager::SRunTotals CBinarizationManager::GetRunTotals() const {
  SRunTotals totals = m_droppedTierTotals;
  AddCounters(totals.m_counters, m_runCounters);
  if (m_writer) totals.m_counters.m_damagedReplaced += m_writer->GetDamagedReplaced();
  for (const std::unique_ptr<ICacheTier>& tier : m_tiers) AddTierCounters(*tier, totals);
  if (m_remote) {
    kesh::fwk::SBinaryCacheCounters remote;
    remote.m_remote = m_remote->GetCounters();
    AddCounters(totals.m_counters, remote);
  }
  return totals;
}

kesh::fwk::SBinaryCacheCounters CBinarizationManager::GetRunCounters() {
  WaitForCacheWrites();
  kesh::fwk::SBinaryCacheCounters counters = GetRunTotals().m_counters;
  counters.m_removedByCleanup += m_removedByUpkeep.load();
  return counters;
}

void CBinarizationManager::FinishRun() {
  // The run's saves count in it, and its files are there for the upkeep.
  WaitForCacheWrites();
  const SRunTotals totals = GetRunTotals();
  SRunShare share;
  share.m_counters = CountersGained(totals.m_counters, m_finishedTotals.m_counters);
  share.m_newFiles = totals.m_newFiles - m_finishedTotals.m_newFiles;
  m_finishedTotals = totals;
  // Without a cache folder the counters have nowhere to go.
  if (m_cacheTier == nullptr) return;
  const std::set<std::string> served = m_cacheTier->TakeServedFiles();
  share.m_usedFiles.assign(served.begin(), served.end());
  if (IsZero(share.m_counters) && share.m_usedFiles.empty()) return;
  CCacheFolderUpkeep upkeep(*m_fileSystem, m_cacheTier->GetLocation());
  const std::uint64_t limit = m_cacheSizeLimit;
  m_upkeep->Post([this, upkeep, share = std::move(share), limit]() mutable {
    m_removedByUpkeep += upkeep.FinishRun(share, limit);
  });
}

void CBinarizationManager::MarkServedFilesUsed() {
  // Out of memory, the names stay for the end of the run to mark.
  try {
    const std::set<std::string>& served = m_cacheTier->GetServedFiles();
    CCacheFolderUpkeep upkeep(*m_fileSystem, m_cacheTier->GetLocation());
    m_upkeep->Post(
        [upkeep, names = std::vector<std::string>(served.begin(), served.end())]() mutable {
          upkeep.MarkUsed(names);
        });
  } catch (const std::bad_alloc&) {
    return;
  }
  m_cacheTier->TakeServedFiles();
}

bool CBinarizationManager::IsCacheUpkeepDone() { return m_upkeep->IsIdle(); }

bool CBinarizationManager::WaitForCacheUpkeep(double timeoutSeconds) {
  // Longer waits (an infinite one too) are a day's, so that the duration
  // stays in range; a negative or NaN timeout only looks.
  constexpr double kLongestWaitSeconds = 86400.0;
  const std::chrono::duration<double> timeout(
      timeoutSeconds > 0.0 ? std::min(timeoutSeconds, kLongestWaitSeconds) : 0.0);
  return m_upkeep->WaitUntilIdle(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
}

kesh::fwk::SBinaryCacheStats CBinarizationManager::GetCacheStats() {
  WaitForCacheWrites();
  kesh::fwk::SBinaryCacheStats stats;
  if (m_cacheTier == nullptr) {
    stats.m_error = "no cache folder";
  } else {
    stats = CCacheFolderUpkeep(*m_fileSystem, m_cacheTier->GetLocation()).ReadStats();
  }
  stats.m_sizeLimit = m_cacheSizeLimit;
  return stats;
}

std::string CBinarizationManager::ResetCacheCounters() {
  WaitForCacheWrites();
  if (m_cacheTier == nullptr) return "no cache folder";
  return CCacheFolderUpkeep(*m_fileSystem, m_cacheTier->GetLocation()).ResetCounters();
}

kesh::fwk::SCacheCleanupReport CBinarizationManager::PruneCache(
    const kesh::fwk::SCachePruneRules& rules) {
  WaitForCacheWrites();  // the folder as this run leaves it
  if (m_cacheTier == nullptr) return NoFolder();
  kesh::fwk::SCachePruneRules resolved = rules;
  if (!resolved.m_maxSize) resolved.m_maxSize = m_cacheSizeLimit;
  return CCacheFolderUpkeep(*m_fileSystem, m_cacheTier->GetLocation()).Prune(resolved);
}

kesh::fwk::SCacheCleanupReport CBinarizationManager::ClearCache() {
  WaitForCacheWrites();
  if (m_cacheTier == nullptr) return NoFolder();
  return CCacheFolderUpkeep(*m_fileSystem, m_cacheTier->GetLocation()).Clear();
}

kesh::fwk::SCacheVerifyReport CBinarizationManager::VerifyCache(bool fix) {
  WaitForCacheWrites();
  kesh::fwk::SCacheVerifyReport report;
  if (m_cacheTier == nullptr) {
    report.m_error = "no cache folder";
    return report;
  }
  return CCacheFolderUpkeep(*m_fileSystem, m_cacheTier->GetLocation())
      .Verify(fix, [this](const std::string& name, const std::vector<unsigned char>& bytes) {
        return CheckCacheFile(m_factories, name, bytes);
      });
}

}  // namespace compiler
}  // namespace ondrel
