// Warm from the team cache: the built `velmora binarize` of a generated
// library on an empty cache root with a Redis server that holds every value
// (a server of the benchmark's own, on a Unix socket), timed wall-clock as a
// child process, against two peers measured in the same iterations:
//   pipeline   the same keys fetched with one plain hiredis pipeline
//              (GET each, then every reply); ratio target <= 1.5
//   local      `velmora binarize` of the library from a filled cache
//              folder, without the server; ratio target <= 2
//
//   remote_bench --velmora=PATH --library=FILE [--threads=N] [benchmark options]

#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <boost/filesystem.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.h"
#include "support/redis_test_server.h"

namespace {

namespace fs = boost::filesystem;
using velmorabench::Clock;
using velmorabench::RunChild;
using velmorabench::SecondsSince;
using velmorabench::TakeOption;

struct SSettings {
  std::string m_velmora;
  std::string m_library;
  std::string m_threads = "4";
  fs::path m_work;
  velmora_test::CRedisTestServer* m_server = nullptr;
} g_settings;

double Binarize(const fs::path& root, bool remote) {
  std::vector<std::string> arguments = {
      g_settings.m_velmora, "binarize",     g_settings.m_library, "-j",
      g_settings.m_threads, "--cache-root", root.string()};
  if (remote) {
    arguments.push_back("--remote");
    arguments.push_back(g_settings.m_server->UnixUrl());
  }
  return RunChild(arguments).m_seconds;
}

// Every value key, fetched with one pipeline on one connection; the bytes.
double FetchWithPipeline(const std::vector<std::string>& keys, std::size_t& bytes) {
  const Clock::time_point start = Clock::now();
  redisContext* context = redisConnectUnix(g_settings.m_server->SocketPath().c_str());
  if (context == nullptr || context->err != 0) throw std::runtime_error("no connection");
  for (const std::string& key : keys) redisAppendCommand(context, "GET %b", key.data(), key.size());
  bytes = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    void* reply = nullptr;
    if (redisGetReply(context, &reply) != REDIS_OK) throw std::runtime_error("no reply");
    bytes += static_cast<redisReply*>(reply)->len;
    freeReplyObject(reply);
  }
  redisFree(context);
  return SecondsSince(start);
}

void BM_RemoteWarm(benchmark::State& state) {
  // The server is filled, and a cache folder too, by one cold run each.
  const fs::path filled = g_settings.m_work / "filled";
  Binarize(filled, true);
  const std::vector<std::string> keys = g_settings.m_server->Keys("velmora:v1:*.bin");
  double ours = 0, pipeline = 0, local = 0;
  std::size_t bytes = 0;
  int round = 0;
  for (auto _ : state) {
    pipeline += FetchWithPipeline(keys, bytes);
    local += Binarize(filled, false);
    const double seconds = Binarize(g_settings.m_work / ("empty" + std::to_string(round++)), true);
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["value_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["pipeline_ms"] = 1e3 * pipeline / n;
  state.counters["local_ms"] = 1e3 * local / n;
  state.counters["pipeline_ratio"] = ours / pipeline;
  state.counters["local_ratio"] = ours / local;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    TakeOption(argv[i], "--velmora=", g_settings.m_velmora) ||
        TakeOption(argv[i], "--library=", g_settings.m_library) ||
        TakeOption(argv[i], "--threads=", g_settings.m_threads);
  }
  if (g_settings.m_velmora.empty() || g_settings.m_library.empty()) {
    std::fprintf(stderr, "usage: %s --velmora=PATH --library=FILE [--threads=N]\n", argv[0]);
    return 2;
  }
  g_settings.m_work = fs::temp_directory_path() / fs::unique_path("velmora-remote-%%%%-%%%%");
  fs::create_directories(g_settings.m_work);
  {
    velmora_test::CRedisTestServer server;
    g_settings.m_server = &server;
    benchmark::RegisterBenchmark("BM_RemoteWarm", BM_RemoteWarm)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    g_settings.m_server = nullptr;
  }
  benchmark::Shutdown();
  boost::system::error_code error;
  fs::remove_all(g_settings.m_work, error);
  return 0;
}
