// How `velmora binarize` scales with the library: generated libraries of
// each workload and size, the built commands run as child processes, timed
// wall-clock with their peak resident memory (wait4).
//   workloads  mixed    each compound instances up to two earlier ones
//                       anywhere: closures grow with the library
//              bounded  each compound instances only earlier ones of its
//                       group of 16: closures stay small
//   cold/T     empty cache root, T threads (1, 2, 4, 8, up to the cores);
//              speed-up = cold/1 / cold/T (target >= 0.8 x T); peak RSS
//              against the library file plus the cache files written (the
//              results held), target <= 1.5
//   direct     the peer of cold/1: velmora_direct_compile on the same
//              compounds, one thread (target cold/1 <= 1.1 x direct)
//   warm       the cache filled by cold/1, every core, against the I/O
//              floor measured just before it in this process: read the
//              library file and every cache file once (target <= 2x)
// Every figure is given per compound too, for the plot of cost against
// library size (bench/plot_scale.py).
//   nodes:N    one compound of N nodes (a chain of negations), loaded and
//              checked by `velmora binarize --no-cache -j 1` (compiled or
//              refused: past 65 535 registers it is refused); the cost per
//              node against that at 100 000 nodes (linear: target <= 1.5)
//
//   scale_bench --velmora=PATH --direct=PATH --generator=PATH
//               [--sizes=2000,8000] [benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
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
  std::string m_generator;
  std::string m_sizes = "2000,8000";
  fs::path m_work;
} g_settings;

struct SCase {
  std::string m_workload;
  long m_compounds = 0;

  std::string Key() const { return m_workload + "-" + std::to_string(m_compounds); }
  fs::path Library() const { return g_settings.m_work / (Key() + ".json"); }
  fs::path CacheRoot(const std::string& run) const {
    return g_settings.m_work / (Key() + "-" + run);
  }
};

std::map<std::string, double> g_coldOneThread;  // seconds, by case key; cold/1 runs first

// The cache files under a cache root: the results a run holds.
std::vector<fs::path> CacheFiles(const fs::path& root) {
  std::vector<fs::path> files;
  const fs::path folder = root / "Velmora" / "binary";
  boost::system::error_code error;
  for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (it->path().extension() == ".bin" && fs::is_regular_file(it->path(), error))
      files.push_back(it->path());
  }
  return files;
}

double ResultBytes(const fs::path& root) {
  double bytes = 0;
  for (const fs::path& file : CacheFiles(root)) bytes += static_cast<double>(fs::file_size(file));
  return bytes;
}

// Reads each file once, whole, into one reused buffer.
double ReadOnce(const std::vector<fs::path>& files) {
  std::vector<char> buffer(1 << 20);
  const Clock::time_point start = Clock::now();
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(file.string() + ": cannot be opened");
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  return SecondsSince(start);
}

SRun Binarize(const SCase& scale, const fs::path& root, int threads) {
  return RunChild({g_settings.m_velmora, "binarize", scale.Library().string(), "-j",
                   std::to_string(threads), "--cache-root", root.string()});
}

void ReportMemory(benchmark::State& state, const SCase& scale, const SRun& run,
                  double resultBytes) {
  velmorabench::ReportMemory(state, run, static_cast<double>(fs::file_size(scale.Library())),
                             resultBytes);
}

void Describe(benchmark::State& state, const SCase& scale) {
  state.counters["compounds"] = static_cast<double>(scale.m_compounds);
  state.counters["bounded"] = scale.m_workload == "bounded" ? 1 : 0;
}

void BM_ScaleCold(benchmark::State& state, SCase scale, int threads) {
  SRun last;
  double seconds = 0;
  double resultBytes = 0;
  for (auto _ : state) {
    const fs::path root = scale.CacheRoot("cold-" + std::to_string(threads));
    fs::remove_all(root);
    last = Binarize(scale, root, threads);
    seconds += last.m_seconds;
    resultBytes = ResultBytes(root);
    state.SetIterationTime(last.m_seconds);
    if (threads != 1) fs::remove_all(root);  // cold/1's cache serves the warm runs
  }
  seconds /= static_cast<double>(state.iterations());
  if (threads == 1) g_coldOneThread[scale.Key()] = seconds;
  const double one = g_coldOneThread[scale.Key()];
  Describe(state, scale);
  state.counters["threads"] = threads;
  state.counters["ours_s"] = seconds;
  state.counters["per_compound_us"] = seconds / static_cast<double>(scale.m_compounds) * 1e6;
  state.counters["speedup"] = one / seconds;
  state.counters["speedup_target"] = 0.8 * threads;
  state.counters["ratio"] = (one / seconds) / (0.8 * threads);
  ReportMemory(state, scale, last, resultBytes);
}

void BM_ScaleDirect(benchmark::State& state, SCase scale) {
  double seconds = 0;
  for (auto _ : state) {
    const SRun run = RunChild({g_settings.m_direct, scale.Library().string()});
    seconds += run.m_seconds;
    state.SetIterationTime(run.m_seconds);
  }
  seconds /= static_cast<double>(state.iterations());
  const double ours = g_coldOneThread[scale.Key()];
  Describe(state, scale);
  state.counters["peer_s"] = seconds;
  state.counters["ours_s"] = ours;
  state.counters["ratio"] = ours / seconds;
}

void BM_ScaleWarm(benchmark::State& state, SCase scale) {
  const fs::path root = scale.CacheRoot("cold-1");
  std::vector<fs::path> files = CacheFiles(root);
  const double resultBytes = ResultBytes(root);
  files.push_back(scale.Library());
  ReadOnce(files);  // as the warm runs find them: in the page cache
  SRun last;
  double seconds = 0;
  double floor = 0;
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    floor += ReadOnce(files);
    last = Binarize(scale, root, threads);
    seconds += last.m_seconds;
    state.SetIterationTime(last.m_seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  seconds /= iterations;
  floor /= iterations;
  const double compounds = static_cast<double>(scale.m_compounds);
  Describe(state, scale);
  state.counters["ours_s"] = seconds;
  state.counters["floor_s"] = floor;
  state.counters["per_compound_us"] = seconds / compounds * 1e6;
  state.counters["floor_per_compound_us"] = floor / compounds * 1e6;
  state.counters["cache_files"] = static_cast<double>(files.size() - 1);
  state.counters["ratio"] = seconds / floor;
  ReportMemory(state, scale, last, resultBytes);
}

// A library of one compound: an input, `nodes - 2` negations in a chain
// and an output.
fs::path WriteLongCompound(long nodes) {
  const fs::path path = g_settings.m_work / ("nodes-" + std::to_string(nodes) + ".json");
  std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
  out << R"({"library": "long", "items": [{"id": "00000002-0000-4000-8000-000000000000", )"
      << R"("name": "Long", "kind": "compound", "graph": {"nodes": [)"
      << R"({"id": "n0", "op": "input", "name": "x", "type": "float"})";
  for (long i = 1; i + 1 < nodes; ++i)
    out << R"(, {"id": "n)" << i << R"(", "op": "neg", "inputs": {"a": "n)" << i - 1
        << R"(.value"}})";
  out << R"(, {"id": "out", "op": "output", "name": "y", "type": "float", "inputs": {"value": "n)"
      << nodes - 2 << R"(.value"}}]}}]})";
  if (!out) throw std::runtime_error(path.string() + ": cannot be written");
  return path;
}

double g_perNodeAt100k = 0;  // seconds per node; set by nodes:100000, which runs first

void BM_LongCompound(benchmark::State& state) {
  const long nodes = state.range(0);
  const fs::path library = WriteLongCompound(nodes);
  double seconds = 0;
  SRun last;
  for (auto _ : state) {
    last = RunChild({g_settings.m_velmora, "binarize", library.string(), "--no-cache", "-j", "1"},
                    false);
    seconds += last.m_seconds;
    state.SetIterationTime(last.m_seconds);
  }
  seconds /= static_cast<double>(state.iterations());
  const double perNode = seconds / static_cast<double>(nodes);
  if (nodes == 100000) g_perNodeAt100k = perNode;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["ours_s"] = seconds;
  state.counters["per_node_us"] = perNode * 1e6;
  state.counters["limit_per_node_us"] = g_perNodeAt100k * 1e6;
  state.counters["ratio"] = perNode / g_perNodeAt100k;
  state.counters["peak_mb"] = last.m_peakBytes / 1e6;
  fs::remove(library);
}

std::vector<long> Sizes() {
  std::vector<long> sizes;
  std::stringstream list(g_settings.m_sizes);
  for (std::string size; std::getline(list, size, ',');) {
    const long compounds = std::strtol(size.c_str(), nullptr, 10);
    if (compounds <= 0) throw std::runtime_error("--sizes: \"" + size + "\" is no size");
    sizes.push_back(compounds);
  }
  return sizes;
}

void Generate(const SCase& scale) {
  const std::string compounds = std::to_string(scale.m_compounds);
  RunChild({g_settings.m_generator, scale.Library().string(), compounds, compounds, "1",
            scale.m_workload});
}

void Register(const SCase& scale) {
  // The large cases run once: each takes up to minutes.
  const int iterations = scale.m_compounds > 8000 ? 1 : 2;
  const std::string suffix =
      "/" + scale.m_workload + "/compounds:" + std::to_string(scale.m_compounds);
  const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  for (int threads : {1, 2, 4, 8}) {
    if (threads > 1 && static_cast<unsigned int>(threads) > cores) break;
    benchmark::RegisterBenchmark(
        ("BM_ScaleCold" + suffix + "/threads:" + std::to_string(threads)).c_str(),
        [scale, threads](benchmark::State& state) { BM_ScaleCold(state, scale, threads); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
  }
  benchmark::RegisterBenchmark(("BM_ScaleDirect" + suffix).c_str(),
                               [scale](benchmark::State& state) { BM_ScaleDirect(state, scale); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
  benchmark::RegisterBenchmark(("BM_ScaleWarm" + suffix).c_str(),
                               [scale](benchmark::State& state) { BM_ScaleWarm(state, scale); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    TakeOption(argv[i], "--velmora=", g_settings.m_velmora) ||
        TakeOption(argv[i], "--direct=", g_settings.m_direct) ||
        TakeOption(argv[i], "--generator=", g_settings.m_generator) ||
        TakeOption(argv[i], "--sizes=", g_settings.m_sizes);
  }
  if (g_settings.m_velmora.empty() || g_settings.m_direct.empty() ||
      g_settings.m_generator.empty()) {
    std::fprintf(stderr,
                 "usage: %s --velmora=PATH --direct=PATH --generator=PATH [--sizes=N,N...]\n",
                 argv[0]);
    return 2;
  }
  g_settings.m_work = fs::temp_directory_path() / fs::unique_path("velmora-scale-%%%%-%%%%");
  fs::create_directories(g_settings.m_work);
  int status = 0;
  try {
    for (const std::string workload : {"mixed", "bounded"}) {
      for (long compounds : Sizes()) {
        const SCase scale{workload, compounds};
        Generate(scale);
        Register(scale);
      }
    }
    benchmark::RegisterBenchmark("BM_LongCompound", BM_LongCompound)
        ->Arg(100000)
        ->Arg(1000000)
        ->ArgName("nodes")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    status = 1;
  }
  benchmark::Shutdown();
  boost::system::error_code error;
  fs::remove_all(g_settings.m_work, error);
  return status;
}
