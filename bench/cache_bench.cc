// The disk cache against plain file operations on the same bytes:
//   LoadFromCache of a cached result of 4 KB, 256 KB and 4 MB  vs  a plain
//   read of the same file into memory (open, size, read, close): target
//   within 1.5x;
//   the save (SetCurrentBinarization on a handle: stream form and check
//   trailer, then the unnamed file linked into place)  vs  a plain write of the same bytes to
//   a temporary file and a rename: target within 2x. The explanation record
//   a save queues is written on the cache's upkeep thread; after each save
//   the fixture waits, untimed, until it is written, so that neither the
//   next save nor the plain write shares the disk with it.
// ratio = ours / limit. The cache lives in a fresh folder under the system's
// temporary folder; the file system's page cache is warm for both sides.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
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

void PlainWriteAndRename(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (written) ::rename(temporary.c_str(), path.c_str());
}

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
  double SaveSeconds() {
    std::remove(m_path.c_str());
    const Clock::time_point start = Clock::now();
    m_handle->SetCurrentBinarization(m_result.get(),
                                     kesh::fwk::IBinarizationObserver::eFromCompilation);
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
  for (auto _ : state) {
    const double one = fixture.LoadSeconds();
    ours += one;
    limit += fixture.PlainReadSeconds();
    state.SetIterationTime(one);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(fixture.FileBytes());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["limit_us"] = limit / n * 1e6;
  state.counters["ratio"] = ours / limit;
}

void BM_SaveVersusPlainWrite(benchmark::State& state) {
  CCacheFixture fixture(static_cast<std::size_t>(state.range(0)));
  double ours = 0;
  double limit = 0;
  for (auto _ : state) {
    const double one = fixture.SaveSeconds();
    ours += one;
    limit += fixture.PlainWriteSeconds();
    state.SetIterationTime(one);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(fixture.FileBytes());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["limit_us"] = limit / n * 1e6;
  state.counters["ratio"] = ours / limit;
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

}  // namespace

BENCHMARK_MAIN();
