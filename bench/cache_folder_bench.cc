// The cache folder as a whole, on a folder of 50 000 cache files of 2 KB:
//   prune      the manager's PruneCache when every file is over the limit
//              (all of them go: the listing with sizes and times, the
//              choice and one removal each)  vs  removing the same files with
//              one unlink each, names known: target within 2x;
//   stats      `velmora cache stats` of that folder, the whole command (the
//              plug-in loaded, the counters file read)  vs  the limit of
//              50 ms: the counts are kept in the folder, not recounted.
// The folders live under the system's temporary folder; each prune works on
// a folder filled anew, the peer on one filled the same way.
//
//   cache_folder_bench --velmora=PATH [benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = boost::filesystem;
using velmorabench::CBenchHost;
using velmorabench::Clock;
using velmorabench::SecondsSince;

constexpr int kFiles = 50000;
constexpr std::size_t kFileBytes = 2048;
constexpr double kStatsLimitSeconds = 0.050;

std::string g_velmora;

// The names of the cache files: one per item, as a big library leaves them.
std::vector<std::string> CacheNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%08X-F07C-2065-C71F-2E8B6E689BE8", i);
    names.push_back("COMPOUND_Compound" + std::to_string(i) + "_Linux64__vm_" + stamp + ".bin");
  }
  return names;
}

// Writes every file into folder (made when missing).
void Fill(const fs::path& folder, const std::vector<std::string>& names) {
  fs::create_directories(folder);
  const std::vector<char> bytes(kFileBytes, 'c');
  for (const std::string& name : names) {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot fill " + folder.string());
    }
    ::close(fd);
  }
}

class CScratch {
 public:
  CScratch() : m_root(fs::temp_directory_path() / fs::unique_path("velmora-folder-%%%%-%%%%")) {}
  ~CScratch() {
    boost::system::error_code error;
    fs::remove_all(m_root, error);
  }
  const fs::path& Root() const { return m_root; }
  fs::path CacheFolder() const { return m_root / "cache" / "Velmora" / "binary"; }

 private:
  fs::path m_root;
};

void BM_PruneVersusUnlink(benchmark::State& state) {
  const CScratch scratch;
  const std::vector<std::string> names = CacheNames();
  const fs::path peerFolder = scratch.Root() / "peer";
  std::vector<std::string> peerPaths;
  for (const std::string& name : names) peerPaths.push_back((peerFolder / name).string());
  CBenchHost host(1);
  kesh::fwk::SCachePruneRules rules;
  rules.m_maxSize = 1;  // every file is over it
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    Fill(scratch.CacheFolder(), names);
    host.Manager().SetCacheFolders((scratch.Root() / "cache").c_str(), {});
    const Clock::time_point start = Clock::now();
    const kesh::fwk::SCacheCleanupReport report = host.Manager().PruneCache(rules);
    const double one = SecondsSince(start);
    if (report.m_removedFiles != static_cast<std::uint64_t>(kFiles)) {
      throw std::runtime_error("the prune left files");
    }
    ours += one;
    state.SetIterationTime(one);

    Fill(peerFolder, names);
    const Clock::time_point peerStart = Clock::now();
    for (const std::string& path : peerPaths) ::unlink(path.c_str());
    peer += SecondsSince(peerStart);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = kFiles;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["peer_ms"] = peer / n * 1e3;
  state.counters["ratio"] = ours / peer;
}

void BM_CacheStats(benchmark::State& state) {
  const CScratch scratch;
  Fill(scratch.CacheFolder(), CacheNames());
  {
    // One prune that removes nothing counts the folder into its counters
    // file, as every cleanup and the end of a run do.
    CBenchHost host(1, (scratch.Root() / "cache").c_str());
    host.Manager().PruneCache(kesh::fwk::SCachePruneRules());
  }
  const std::vector<std::string> command = {g_velmora, "cache", "stats", "--cache-root",
                                            (scratch.Root() / "cache").string()};
  double seconds = 0;
  for (auto _ : state) {
    const double one = velmorabench::RunChild(command).m_seconds;
    seconds += one;
    state.SetIterationTime(one);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = kFiles;
  state.counters["ours_ms"] = seconds / n * 1e3;
  state.counters["limit_ms"] = kStatsLimitSeconds * 1e3;
  state.counters["ratio"] = seconds / n / kStatsLimitSeconds;
}

BENCHMARK(BM_PruneVersusUnlink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CacheStats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) velmorabench::TakeOption(argv[i], "--velmora=", g_velmora);
  if (g_velmora.empty()) {
    std::fprintf(stderr, "usage: %s --velmora=PATH [benchmark options]\n", argv[0]);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
