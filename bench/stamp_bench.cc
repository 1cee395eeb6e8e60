// Stamps: the stamp of a compound whose dependency closure has N items
// (the compound and N-1 value items it reads) against raw MD5 over the same
// bytes in one EVP pass (the limit): the seed text, the binarizer version,
// one 16-byte content digest per item and the two tool versions. Counters:
// microseconds per stamp for both and ours / limit (target <= 1.5 at 1 000
// items and more).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "assets/closure_compound_asset.h"
#include "bench_host.h"
#include "framework/stamp_inputs.h"
#include "item_builders.h"
#include "stamp_peer.h"

namespace {

using velmorabench::CBenchHost;
using velmorabench::Clock;
using velmorabench::RawMd5Seconds;
using velmorabench::SecondsSince;
using velmorabench::StampBytes;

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

  const std::vector<unsigned char> bytes = StampBytes(items);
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

// A holder and the tracked asset's side of it: the asset joins the list of
// dirty assets when an edit reaches the holder.
class CHeldStamp : public kesh::fwk::IVersionedAsset {
 public:
  CHeldStamp(CBenchHost& host, const std::string& uid, std::vector<CHeldStamp*>& dirty)
      : m_dirty(dirty) {
    const ondrel::datamodel::ItemData* item = host.Library().FindCurrentItem(uid);
    m_holder.SetFrom(host.Accessor(), ondrel::datamodel::ItemID::Of(*item), this);
    kesh::fwk::SStampInputs inputs;
    m_holder.GetStampInputs(inputs);
    m_closureItems = inputs.m_items.size();
  }
  bool IsDirty() override { return m_isDirty; }
  void ResetDirty() override { m_isDirty = false; }
  void SetDirty() override {
    if (!m_isDirty) m_dirty.push_back(this);
    m_isDirty = true;
  }
  kesh::fwk::CBinarizationStamp Stamp() { return m_holder.GetBinarizationStamp(); }
  std::size_t ClosureItems() const { return m_closureItems; }

 private:
  ondrel::compiler::CBinarizationClosureItemLibraryCompoundAsset m_holder;
  std::vector<CHeldStamp*>& m_dirty;
  std::size_t m_closureItems = 0;
  bool m_isDirty = false;
};

// After one edit: a library of N items (half value items, half compounds;
// compound i reads two values and, but every tenth, instances compound
// i-1), a holder on every compound. One value read by a few compounds is
// edited; measured: the stamps that the edit made stale, computed again.
// The limit: raw MD5 over the same bytes of each of those stamps. Both stay
// flat from 1 000 to 10 000 items when the cost follows the compounds the
// edit reaches rather than the library. Counters also give the edit itself
// (the library's notifications) and every compound's stamp, for scale.
// Each figure is the median of the iterations: one preemption on a busy
// machine would otherwise outweigh the microseconds measured.
void BM_StampsAfterOneEdit(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  CBenchHost host(1);
  const std::vector<std::string> compounds =
      velmorabench::AddChainedCompounds(host.Library(), items);

  std::vector<CHeldStamp*> dirty;
  std::vector<std::unique_ptr<CHeldStamp>> held;
  for (const std::string& uid : compounds) {
    held.push_back(std::make_unique<CHeldStamp>(host, uid, dirty));
  }
  const std::string edited = velmorabench::EditedValue(items);
  double number = 0.5;
  std::vector<double> oursSeconds, limitSeconds, editSeconds, allSeconds;
  std::size_t affected = 0;
  for (auto _ : state) {
    dirty.clear();
    Clock::time_point start = Clock::now();
    velmorabench::SetNumber(host.Library(), edited, number += 1.0);
    editSeconds.push_back(SecondsSince(start));

    start = Clock::now();
    for (CHeldStamp* stale : dirty) benchmark::DoNotOptimize(stale->Stamp());
    const double ours = SecondsSince(start);
    oursSeconds.push_back(ours);
    state.SetIterationTime(ours);

    std::vector<std::vector<unsigned char>> same;
    for (CHeldStamp* stale : dirty) {
      same.push_back(StampBytes(stale->ClosureItems()));
      stale->ResetDirty();
    }
    start = Clock::now();
    for (const std::vector<unsigned char>& bytes : same) RawMd5Seconds(bytes, 1);
    limitSeconds.push_back(SecondsSince(start));
    affected = dirty.size();

    start = Clock::now();
    for (const auto& one : held) benchmark::DoNotOptimize(one->Stamp());
    allSeconds.push_back(SecondsSince(start));
  }
  using velmorabench::Median;
  state.counters["compounds"] = static_cast<double>(compounds.size());
  state.counters["affected"] = static_cast<double>(affected);
  state.counters["ours_us"] = Median(oursSeconds) * 1e6;
  state.counters["limit_us"] = Median(limitSeconds) * 1e6;
  state.counters["ratio"] = Median(oursSeconds) / Median(limitSeconds);
  state.counters["edit_us"] = Median(editSeconds) * 1e6;
  state.counters["all_stamps_us"] = Median(allSeconds) * 1e6;
}

BENCHMARK(BM_StampVersusRawMd5)
    ->ArgName("closure_items")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);
BENCHMARK(BM_StampsAfterOneEdit)->Apply(velmorabench::AfterOneEditSizes);

}  // namespace

BENCHMARK_MAIN();
