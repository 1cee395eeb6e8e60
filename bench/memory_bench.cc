// Memory of the tracking objects, results excluded (nothing is binarized):
// 10 000 compounds, each reading two of 1 000 value items. One handle per
// compound makes 10 000 tracked assets (with their dependency holders) and
// handles; nine more per compound make 100 000 handles. Heap bytes in use
// (glibc's mallinfo2) are taken before and after each step:
//   bytes per handle         = growth of the second step / 90 000
//   bytes per tracked asset  = (growth of the first step - 10 000 handles) / 10 000
// against their limits of 1 KB and 4 KB (ratio = ours / limit, target <= 1).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "bench_host.h"
#include "item_builders.h"

namespace {

using velmorabench::CBenchHost;

double HeapInUse() { return static_cast<double>(mallinfo2().uordblks); }

void BM_TrackingMemory(benchmark::State& state) {
  const int compounds = 10000;
  const int values = 1000;
  const int handlesPerCompound = 10;
  for (auto _ : state) {
    CBenchHost host(1);
    host.Library().BeginChanges();
    for (int v = 0; v < values; ++v) {
      host.Library().AddItem(testitems::Value("v" + std::to_string(v), v));
    }
    for (int c = 0; c < compounds; ++c) {
      host.Library().AddItem(testitems::Scale(
          "c" + std::to_string(c),
          {"v" + std::to_string(c % values), "v" + std::to_string((c * 7 + 3) % values)}));
    }
    host.Library().EndChanges();

    const double start = HeapInUse();
    for (int c = 0; c < compounds; ++c) host.Handle("c" + std::to_string(c));
    const double firstStep = HeapInUse() - start;
    const double beforeMore = HeapInUse();
    for (int k = 1; k < handlesPerCompound; ++k) {
      for (int c = 0; c < compounds; ++c) host.Handle("c" + std::to_string(c));
    }
    const double moreHandles = HeapInUse() - beforeMore;

    const double perHandle = moreHandles / (compounds * (handlesPerCompound - 1));
    const double perAsset = (firstStep - perHandle * compounds) / compounds;
    state.counters["handles"] = compounds * handlesPerCompound;
    state.counters["bytes_per_handle"] = perHandle;
    state.counters["handle_limit_bytes"] = 1024;
    state.counters["handle_ratio"] = perHandle / 1024;
    state.counters["bytes_per_tracked_asset"] = perAsset;
    state.counters["asset_limit_bytes"] = 4096;
    state.counters["asset_ratio"] = perAsset / 4096;
  }
}

BENCHMARK(BM_TrackingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
