// End to end: the built `velmora binarize` on a generated library, run as a
// child process, timed wall-clock, with its peak resident memory (wait4).
//   cold/T     empty cache root, T threads (1, 2, 4, 8, up to the cores);
//              speed-up = cold/1 time / cold/T time (target >= 0.8 x T)
//   warm/1     the cache filled by the cold runs, one thread; speed-up
//              against cold/1 (target >= 20)
//   direct/1   the peer: velmora_direct_compile, the graph compiler called
//              directly on the same compounds on one thread; overhead =
//              cold/1 time / direct time - 1 (target < 0.1)
// Memory: peak RSS against the library file plus the cache files written
// (the results held), ratio target < 2.
//
//   end_to_end_bench --velmora=PATH --direct=PATH --library=FILE [benchmark options]

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace {

namespace fs = boost::filesystem;
using velmorabench::Clock;
using velmorabench::RunChild;
using velmorabench::SecondsSince;
using velmorabench::SRun;
using velmorabench::TakeOption;

struct SSettings {
  std::string m_velmora;
  std::string m_direct;
  std::string m_library;
  fs::path m_work;
} g_settings;

double FolderBytes(const fs::path& folder) {
  double bytes = 0;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (fs::is_regular_file(it->path(), error))
      bytes += static_cast<double>(fs::file_size(it->path(), error));
  }
  return bytes;
}

SRun Binarize(const fs::path& cacheRoot, int threads) {
  return RunChild({g_settings.m_velmora, "binarize", g_settings.m_library, "-j",
                   std::to_string(threads), "--cache-root", cacheRoot.string()});
}

double g_coldOneThread = 0;  // seconds; set by cold/1, which runs first

void ReportMemory(benchmark::State& state, const SRun& run, double resultBytes) {
  velmorabench::ReportMemory(state, run, static_cast<double>(fs::file_size(g_settings.m_library)),
                             resultBytes);
}

void BM_Cold(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  SRun last;
  double seconds = 0;
  double resultBytes = 0;
  for (auto _ : state) {
    const fs::path root = g_settings.m_work / ("cold-" + std::to_string(threads));
    fs::remove_all(root);
    last = Binarize(root, threads);
    seconds += last.m_seconds;
    resultBytes = FolderBytes(root);
    state.SetIterationTime(last.m_seconds);
  }
  seconds /= static_cast<double>(state.iterations());
  if (threads == 1) g_coldOneThread = seconds;
  state.counters["threads"] = threads;
  state.counters["ours_s"] = seconds;
  state.counters["speedup"] = g_coldOneThread / seconds;
  state.counters["speedup_target"] = 0.8 * threads;
  state.counters["ratio"] = (g_coldOneThread / seconds) / (0.8 * threads);
  ReportMemory(state, last, resultBytes);
}

void BM_Warm(benchmark::State& state) {
  const fs::path root = g_settings.m_work / "warm";
  fs::remove_all(root);
  Binarize(root, 8);  // fills the cache
  SRun last;
  double seconds = 0;
  for (auto _ : state) {
    last = Binarize(root, 1);
    seconds += last.m_seconds;
    state.SetIterationTime(last.m_seconds);
  }
  seconds /= static_cast<double>(state.iterations());
  state.counters["ours_s"] = seconds;
  state.counters["cold_s"] = g_coldOneThread;
  state.counters["speedup"] = g_coldOneThread / seconds;
  state.counters["ratio"] = (g_coldOneThread / seconds) / 20.0;
  ReportMemory(state, last, FolderBytes(root));
}

void BM_Direct(benchmark::State& state) {
  SRun last;
  double seconds = 0;
  for (auto _ : state) {
    last = RunChild({g_settings.m_direct, g_settings.m_library});
    seconds += last.m_seconds;
    state.SetIterationTime(last.m_seconds);
  }
  seconds /= static_cast<double>(state.iterations());
  state.counters["peer_s"] = seconds;
  state.counters["ours_s"] = g_coldOneThread;
  state.counters["overhead"] = g_coldOneThread / seconds - 1.0;
  state.counters["ratio"] = g_coldOneThread / seconds;
  state.counters["peak_mb"] = last.m_peakBytes / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    TakeOption(argv[i], "--velmora=", g_settings.m_velmora) ||
        TakeOption(argv[i], "--direct=", g_settings.m_direct) ||
        TakeOption(argv[i], "--library=", g_settings.m_library);
  }
  if (g_settings.m_velmora.empty() || g_settings.m_direct.empty() || g_settings.m_library.empty()) {
    std::fprintf(stderr, "usage: %s --velmora=PATH --direct=PATH --library=FILE\n", argv[0]);
    return 2;
  }
  g_settings.m_work = fs::temp_directory_path() / fs::unique_path("velmora-e2e-%%%%-%%%%");
  fs::create_directories(g_settings.m_work);

  const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  for (int threads : {1, 2, 4, 8}) {
    if (threads > 1 && static_cast<unsigned int>(threads) > cores) break;
    benchmark::RegisterBenchmark("BM_Cold", BM_Cold)
        ->Arg(threads)
        ->ArgName("threads")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("BM_Warm", BM_Warm)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_Direct", BM_Direct)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  boost::system::error_code error;
  fs::remove_all(g_settings.m_work, error);
  return 0;
}
