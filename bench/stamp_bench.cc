// Stamps: the stamp of a compound whose dependency closure has N items
// (the compound and N-1 value items it reads) against raw MD5 over the same
// bytes in one EVP pass (the limit): the seed text, the binarizer version,
// one 16-byte content digest per item and the two tool versions. Counters:
// microseconds per stamp for both and ours / limit (target <= 1.5 at 1 000
// items and more).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "assets/closure_compound_asset.h"
#include "bench_host.h"
#include "datamodel/internal.h"
#include "item_builders.h"

namespace {

using velmorabench::CBenchHost;
using velmorabench::Clock;
using velmorabench::SecondsSince;

// The bytes a stamp over `items` closure items feeds to MD5.
std::vector<unsigned char> SameBytes(std::size_t items) {
  const std::string seed = ondrel::datamodel::Internal::CBaseTopoCommand::GetStampName();
  std::vector<unsigned char> bytes(seed.begin(), seed.end());
  bytes.resize(bytes.size() + 4 + 16 * items + 8, 0x5A);
  return bytes;
}

double RawMd5Seconds(const std::vector<unsigned char>& bytes, int repeats) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  return SecondsSince(start) / repeats;
}

void BM_StampVersusRawMd5(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  CBenchHost host(1);
  std::vector<std::string> values;
  host.Library().BeginChanges();
  for (std::size_t i = 1; i < items; ++i) {
    values.push_back("v" + std::to_string(i));
    host.Library().AddItem(testitems::Value(values.back(), static_cast<double>(i)));
  }
  host.Library().AddItem(testitems::Scale("compound", values));
  host.Library().EndChanges();

  ondrel::compiler::CBinarizationClosureItemLibraryCompoundAsset holder;
  const ondrel::datamodel::ItemData* compound = host.Library().FindCurrentItem("compound");
  holder.SetFrom(host.Accessor(), ondrel::datamodel::ItemID::Of(*compound), nullptr);

  const std::vector<unsigned char> bytes = SameBytes(items);
  const int repeats = items >= 10000 ? 20 : 200;
  double oursSeconds = 0;
  double limitSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeats; ++i) benchmark::DoNotOptimize(holder.GetBinarizationStamp());
    const double ours = SecondsSince(start) / repeats;
    oursSeconds += ours;
    limitSeconds += RawMd5Seconds(bytes, repeats);
    state.SetIterationTime(ours);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = oursSeconds / n * 1e6;
  state.counters["limit_us"] = limitSeconds / n * 1e6;
  state.counters["ratio"] = oursSeconds / limitSeconds;
  state.counters["ours_ns_per_item"] = oursSeconds / n * 1e9 / static_cast<double>(items);
}

BENCHMARK(BM_StampVersusRawMd5)
    ->ArgName("closure_items")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
