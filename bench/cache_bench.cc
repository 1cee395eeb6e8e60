// The disk cache against plain file operations on the same bytes:
//   LoadFromCache of a cached result of 4 KB, 256 KB and 4 MB  vs  a plain
//   read of the same file into memory (open, size, read, close): target
//   within 1.5x; unfilled_ratio: the same against a plain read into storage
//   that is not zero-filled first (as ours reads), for reference;
//   the save (SetCurrentBinarization on a handle: stream form and check
//   trailer on the UI thread, then the unnamed file linked into place on the
//   cache's upkeep thread, timed until it is there)  vs  a plain write of the
//   same bytes to a temporary file and a rename: target within 2x; ui_us is
//   the part the UI thread pays (the explanation record the write queues is
//   written after it; the fixture waits, untimed, until it is written, so
//   that neither the next save nor the plain write shares the disk with it);
//   LoadFromCache of 4 KB with no event sink  vs  with a sink that records
//   every step (what --trace does), the fastest of 2000 each: the steps'
//   reports cost nothing when off, so off is not slower (ratio at most 1);
//   a timed step without a sink (what each stamp, look-up, compile, delivery
//   and save pays when nobody listens)  vs  a loop that only reads the sink
//   pointer, the fastest of 500 chunks each: target within 1.5x.
// ratio = ours / limit. The cache lives in a fresh folder under the system's
// temporary folder; the file system's page cache is warm for both sides.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "framework/binarization_events.h"
#include "framework/binarization_factory.h"
#include "framework/byte_stream.h"
#include "item_builders.h"
#include "results/cache_file_trailer.h"
#include "results/graph_binarization.h"
#include "tracking/binarization_handle.h"
#include "tracking/tracked_asset.h"

namespace {

namespace fs = boost::filesystem;
using velmorabench::CBenchHost;
using velmorabench::Clock;
using velmorabench::SecondsSince;

std::vector<unsigned char> PlainRead(const std::string& path) {
  std::vector<unsigned char> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  }
  ::close(fd);
  return bytes;
}

// As PlainRead, into an array that the read fills without a zero-fill.
std::size_t PlainReadUnfilled(const std::string& path) {
  std::size_t size = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return size;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    size = static_cast<std::size_t>(info.st_size);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    if (::read(fd, bytes.get(), size) != static_cast<ssize_t>(size)) size = 0;
  }
  ::close(fd);
  return size;
}

void PlainWriteAndRename(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (written) ::rename(temporary.c_str(), path.c_str());
}

// Keeps every step under a lock, as the command's trace does.
class CRecordingSink final : public kesh::fwk::IBinarizationEventSink {
 public:
  void OnBinarizationStep(const kesh::fwk::SBinarizationEvent& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<kesh::fwk::SBinarizationEvent> m_events;
};

// One compound in a library with the cache on, its cache file made to hold a
// result of about `codeBytes` bytes of code.
class CCacheFixture {
 public:
  explicit CCacheFixture(std::size_t codeBytes)
      : m_root(fs::temp_directory_path() / fs::unique_path("velmora-bench-%%%%-%%%%")),
        m_host(1, m_root.string().c_str()) {
    m_host.Library().BeginChanges();
    m_host.Library().AddItem(testitems::Value("v", 2.0));
    m_host.Library().AddItem(testitems::Scale("compound", {"v"}));
    m_host.Library().EndChanges();
    m_handle = dynamic_cast<ondrel::compiler::CBinarizationHandle*>(m_host.Handle("compound"));
    m_asset.reset(new ondrel::compiler::CTrackedAsset(m_host.Accessor(), m_handle->GetItem(),
                                                      &m_host.Manager()));
    m_stamp = m_asset->GetBinarizationStampOfDatabase();
    m_factory = m_host.Manager().GetFactory(m_handle->GetItem());

    auto* result = new ondrel::compiler::CGraphBinarization(m_stamp);
    result->GetResultCode() = 0;
    char* code = result->GetCodeStorage().AllocateChunk(codeBytes, 1, 0);
    for (std::size_t i = 0; i < codeBytes; ++i) code[i] = static_cast<char>(i * 131);
    m_result = YRSmartPointer<kesh::fwk::IBinarization>::Adopt(result);
    // The file's bytes: the stream form and its check trailer.
    kesh::fwk::ByteOutputStream stream(m_bytes);
    m_factory->WriteToStream(m_result.get(), stream);
    ondrel::compiler::AppendCacheFileTrailer(m_bytes);

    const std::string name = m_factory->MakeCacheName(m_asset->GetLibrary(), m_handle->GetItem(),
                                                      m_handle->GetBinarizationOptions(), m_stamp);
    m_path = (m_root / "Velmora/binary" / name).string() + ".bin";
    m_plainPath = (m_root / "plain.bin").string();
  }
  ~CCacheFixture() {
    m_asset.reset();
    boost::system::error_code error;
    fs::remove_all(m_root, error);
  }

  double LoadSeconds() {
    const Clock::time_point start = Clock::now();
    YRSmartPointer<kesh::fwk::IBinarization> loaded =
        m_host.Manager().LoadFromCache(m_handle, m_asset.get());
    const double seconds = SecondsSince(start);
    if (!loaded) throw std::runtime_error("cache file not loaded");
    return seconds;
  }
  double PlainReadSeconds() {
    const Clock::time_point start = Clock::now();
    const std::vector<unsigned char> bytes = PlainRead(m_path);
    const double seconds = SecondsSince(start);
    if (bytes.size() != m_bytes.size()) throw std::runtime_error("short plain read");
    return seconds;
  }
  double PlainReadUnfilledSeconds() {
    const Clock::time_point start = Clock::now();
    const std::size_t size = PlainReadUnfilled(m_path);
    const double seconds = SecondsSince(start);
    if (size != m_bytes.size()) throw std::runtime_error("short plain read");
    return seconds;
  }
  // The whole save; ui: what the UI thread paid of it.
  double SaveSeconds(double* ui = nullptr) {
    std::remove(m_path.c_str());
    const Clock::time_point start = Clock::now();
    m_handle->SetCurrentBinarization(m_result.get(),
                                     kesh::fwk::IBinarizationObserver::eFromCompilation);
    if (ui != nullptr) *ui = SecondsSince(start);
    m_host.Manager().WaitForCacheWrites();
    const double seconds = SecondsSince(start);
    if (fs::file_size(m_path) != m_bytes.size()) throw std::runtime_error("cache file not saved");
    while (!m_host.Manager().IsCacheUpkeepDone()) std::this_thread::yield();
    return seconds;
  }
  double PlainWriteSeconds() {
    std::remove(m_plainPath.c_str());
    const Clock::time_point start = Clock::now();
    PlainWriteAndRename(m_plainPath, m_bytes);
    return SecondsSince(start);
  }
  std::size_t FileBytes() const { return m_bytes.size(); }
  void SetEventSink(kesh::fwk::IBinarizationEventSink* sink) {
    m_host.Manager().SetEventSink(sink);
  }

 private:
  fs::path m_root;
  CBenchHost m_host;
  ondrel::compiler::CBinarizationHandle* m_handle = nullptr;
  std::unique_ptr<ondrel::compiler::CTrackedAsset> m_asset;
  kesh::fwk::CBinarizationStamp m_stamp;
  kesh::fwk::IBinarizationFactory* m_factory = nullptr;
  YRSmartPointer<kesh::fwk::IBinarization> m_result;
  std::vector<unsigned char> m_bytes;
  std::string m_path;
  std::string m_plainPath;
};

void BM_LoadVersusPlainRead(benchmark::State& state) {
  CCacheFixture fixture(static_cast<std::size_t>(state.range(0)));
  fixture.SaveSeconds();
  double ours = 0;
  double limit = 0;
  double unfilledLimit = 0;
  for (auto _ : state) {
    const double one = fixture.LoadSeconds();
    ours += one;
    limit += fixture.PlainReadSeconds();
    unfilledLimit += fixture.PlainReadUnfilledSeconds();
    state.SetIterationTime(one);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(fixture.FileBytes());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["limit_us"] = limit / n * 1e6;
  state.counters["ratio"] = ours / limit;
  state.counters["unfilled_limit_us"] = unfilledLimit / n * 1e6;
  state.counters["unfilled_ratio"] = ours / unfilledLimit;
}

void BM_SaveVersusPlainWrite(benchmark::State& state) {
  CCacheFixture fixture(static_cast<std::size_t>(state.range(0)));
  double ours = 0;
  double ui = 0;
  double limit = 0;
  for (auto _ : state) {
    double uiPart = 0;
    const double one = fixture.SaveSeconds(&uiPart);
    ours += one;
    ui += uiPart;
    limit += fixture.PlainWriteSeconds();
    state.SetIterationTime(one);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(fixture.FileBytes());
  state.counters["ui_us"] = ui / n * 1e6;
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["limit_us"] = limit / n * 1e6;
  state.counters["ratio"] = ours / limit;
}

// Off and on alternate; the fastest load of each counts, as above.
void BM_LoadEventsOffVersusOn(benchmark::State& state) {
  CCacheFixture fixture(static_cast<std::size_t>(state.range(0)));
  fixture.SaveSeconds();
  CRecordingSink sink;
  double off = 1e9;
  double on = 1e9;
  for (auto _ : state) {
    fixture.SetEventSink(nullptr);
    const double one = fixture.LoadSeconds();
    off = std::min(off, one);
    fixture.SetEventSink(&sink);
    on = std::min(on, fixture.LoadSeconds());
    state.SetIterationTime(one);
  }
  fixture.SetEventSink(nullptr);
  if (sink.Count() == 0) throw std::runtime_error("no step reported");
  state.counters["ours_us"] = off * 1e6;
  state.counters["peer_us"] = on * 1e6;
  state.counters["on_extra_ns"] = (on - off) * 1e9;
  state.counters["ratio"] = off / on;
}

// Each side runs in chunks of kSteps, alternately; the fastest chunk of
// each counts, so that a chunk the machine preempted does not.
void BM_TimedStepWithoutSink(benchmark::State& state) {
  constexpr int kSteps = 10000;
  kesh::fwk::IBinarizationEventSink* sink = nullptr;
  const std::string item = "6F1C2A10-0000-4000-8000-000000000001";
  const std::string detail = "/tmp/cache/Velmora/binary: hit";
  double ours = 1e9;
  double peer = 1e9;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
      benchmark::DoNotOptimize(sink);
      kesh::fwk::CTimedStep step(sink, kesh::fwk::EBinarizationStep::eCacheLookup);
      step.Report(item, detail);
    }
    const double one = SecondsSince(start);
    ours = std::min(ours, one);
    start = Clock::now();
    for (int i = 0; i < kSteps; ++i) benchmark::DoNotOptimize(sink);
    peer = std::min(peer, SecondsSince(start));
    state.SetIterationTime(one);
  }
  state.counters["ours_ns"] = ours / kSteps * 1e9;
  state.counters["peer_ns"] = peer / kSteps * 1e9;
  state.counters["ratio"] = ours / peer;
}

// Argument: bytes of compiled code in the result.
BENCHMARK(BM_LoadVersusPlainRead)
    ->ArgName("code_bytes")
    ->Arg(4 << 10)
    ->Arg(256 << 10)
    ->Arg(4 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_SaveVersusPlainWrite)
    ->ArgName("code_bytes")
    ->Arg(4 << 10)
    ->Arg(256 << 10)
    ->Arg(4 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100);
BENCHMARK(BM_LoadEventsOffVersusOn)
    ->ArgName("code_bytes")
    ->Arg(4 << 10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK(BM_TimedStepWithoutSink)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
