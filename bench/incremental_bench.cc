// Incremental update against a cold binarize of the same compounds. A
// generated library (the file named by --library, see scripts/bench) gets an
// auto-compiling handle on every compound, all compiled. Then one value item
// is edited, the one whose users (compounds with it in their dependency
// closure) come nearest to 1% of the compounds; measured: the time from the
// edit until every handle is up to date again. The peer: all handles
// dropped, the value edited once more, and handles made on just the users
// and binarized, until they are up to date. Both on the same pool (8 workers,
// or fewer cores), cache off. ratio = ours / peer (target <= 1.2).
// BM_TrackedStampsAfterOneEdit (below) needs no library file.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "stamp_peer.h"
#include "tracking/tracked_asset.h"

namespace {

using ondrel::datamodel::ItemData;
using velmorabench::CBenchHost;
using velmorabench::Clock;
using velmorabench::SecondsSince;

std::string g_libraryPath;

unsigned int Workers() { return std::min(8u, std::max(1u, std::thread::hardware_concurrency())); }

// For each value item, the compounds whose closure holds it.
class CValueUsers {
 public:
  explicit CValueUsers(ondrel::datamodel::CMasterItemLibrary& library) : m_library(library) {
    for (const auto& id : library.GetItemIDs()) {
      const ItemData* item =
          library.FindCurrentItem(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(id));
      if (item != nullptr && item->m_kind == ondrel::datamodel::ItemKind::kCompound) {
        m_compounds.push_back(item->m_uid);
        for (const std::string& value : ValuesOf(item->m_uid))
          m_users[value].push_back(item->m_uid);
      }
    }
  }
  // The value whose user count is nearest to fraction of the compounds.
  std::string Nearest(double fraction) const {
    const double wanted = std::max(1.0, fraction * static_cast<double>(m_compounds.size()));
    std::string best;
    double bestDistance = 0;
    for (const auto& entry : m_users) {
      const double distance = std::fabs(static_cast<double>(entry.second.size()) - wanted);
      if (best.empty() || distance < bestDistance) {
        best = entry.first;
        bestDistance = distance;
      }
    }
    return best;
  }
  const std::vector<std::string>& UsersOf(const std::string& value) const {
    return m_users.at(value);
  }
  const std::vector<std::string>& Compounds() const { return m_compounds; }

 private:
  const std::set<std::string>& ValuesOf(const std::string& compound) {
    auto found = m_values.find(compound);
    if (found != m_values.end()) return found->second;
    std::set<std::string> values;
    if (const ItemData* item = m_library.FindCurrentItem(compound)) {
      for (const auto& node : item->m_graph.m_nodes) {
        if (node.m_op == "read") values.insert(node.m_ref);
        if (node.m_op == "instance") {
          const std::set<std::string>& inner = ValuesOf(node.m_ref);
          values.insert(inner.begin(), inner.end());
        }
      }
    }
    return m_values[compound] = values;
  }

  ondrel::datamodel::CMasterItemLibrary& m_library;
  std::vector<std::string> m_compounds;
  std::map<std::string, std::set<std::string>> m_values;
  std::map<std::string, std::vector<std::string>> m_users;
};

void BM_IncrementalVersusCold(benchmark::State& state) {
  CBenchHost host(Workers());
  host.LoadLibraryFile(g_libraryPath);
  const CValueUsers users(host.Library());
  const std::string value = users.Nearest(0.01);
  const std::vector<std::string>& affected = users.UsersOf(value);
  double number = 1000.0;
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<kesh::fwk::IBinarizationHandle*> all;
    for (const std::string& uid : users.Compounds()) {
      all.push_back(host.Handle(uid));
      all.back()->EnableAutoCompiling(kesh::fwk::CBinarizationStamp());
    }
    host.PumpUntilUpToDate(all);
    state.ResumeTiming();

    Clock::time_point start = Clock::now();
    velmorabench::SetNumber(host.Library(), value, ++number);
    host.PumpUntilUpToDate(all);
    const double incremental = SecondsSince(start);

    state.PauseTiming();
    host.DropHandles();
    velmorabench::SetNumber(host.Library(), value, ++number);
    state.ResumeTiming();
    start = Clock::now();
    std::vector<kesh::fwk::IBinarizationHandle*> some;
    for (const std::string& uid : affected) {
      some.push_back(host.Handle(uid));
      some.back()->Binarize(false, false);
    }
    host.PumpUntilUpToDate(some);
    const double cold = SecondsSince(start);
    state.PauseTiming();
    host.DropHandles();
    state.ResumeTiming();

    ours += incremental;
    peer += cold;
    state.SetIterationTime(incremental);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["compounds"] = static_cast<double>(users.Compounds().size());
  state.counters["affected"] = static_cast<double>(affected.size());
  state.counters["workers"] = Workers();
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["peer_ms"] = peer / n * 1e3;
  state.counters["ratio"] = ours / peer;
}

BENCHMARK(BM_IncrementalVersusCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The items of the compound's closure, through a closure accessor of its own.
std::vector<ondrel::datamodel::ItemID> ClosureOf(CBenchHost& host, const std::string& uid) {
  const ondrel::datamodel::UnspecifiedAccessor model = host.Accessor().GetModel(
      ondrel::datamodel::ItemID::Of(*host.Library().FindCurrentItem(uid)), nullptr);
  ondrel::datamodel::CompoundAccessor compound;
  compound.ResetContext(model.GetContext(), model.GetContextIndex());
  compound.RefreshInterfacePointer();
  std::vector<ondrel::datamodel::ItemID> items;
  ondrel::datamodel::CompoundAndDependenciesAccessor::Create(compound).GetItemIDs(items);
  return items;
}

// Stamps after one edit, through the tracked assets: the library of
// stamp_bench's case (N items, an edit that reaches about twenty compounds
// at every size), a tracked asset on every compound with the graph
// factory's holder, each asked for its stamp once. Then one value is
// edited and the tracked assets of the compounds it reaches (found from
// their closures beforehand) are asked again: they compute their stamps
// anew, as a binarize of their handles would have them do.
// The limit: raw MD5 over the bytes of the stamps the edit reached. Medians
// of the iterations; the edit itself (the library's notifications and the
// assets' end of the batch) is a counter of its own.
void BM_TrackedStampsAfterOneEdit(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  CBenchHost host(1);
  const std::vector<std::string> compounds =
      velmorabench::AddChainedCompounds(host.Library(), items);
  const std::string edited = velmorabench::EditedValue(items);
  std::vector<std::unique_ptr<ondrel::compiler::CTrackedAsset>> assets;
  std::vector<ondrel::compiler::CTrackedAsset*> reached;
  std::vector<std::vector<unsigned char>> reachedBytes;  // what each of their stamps hashes
  for (const std::string& uid : compounds) {
    assets.push_back(std::make_unique<ondrel::compiler::CTrackedAsset>(
        host.Accessor(), ondrel::datamodel::ItemID::Of(*host.Library().FindCurrentItem(uid)),
        &host.Manager()));
    benchmark::DoNotOptimize(assets.back()->GetBinarizationStampOfDatabase());
    const std::vector<ondrel::datamodel::ItemID> closure = ClosureOf(host, uid);
    for (const ondrel::datamodel::ItemID& item : closure) {
      if (ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item) == edited) {
        reached.push_back(assets.back().get());
        reachedBytes.push_back(velmorabench::StampBytes(closure.size()));
      }
    }
  }
  double number = 0.5;
  std::vector<double> ours, limit, edit;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    velmorabench::SetNumber(host.Library(), edited, number += 1.0);
    edit.push_back(SecondsSince(start));

    start = Clock::now();
    for (ondrel::compiler::CTrackedAsset* asset : reached) {
      benchmark::DoNotOptimize(asset->GetBinarizationStampOfDatabase());
    }
    ours.push_back(SecondsSince(start));
    state.SetIterationTime(ours.back());

    start = Clock::now();
    for (const std::vector<unsigned char>& bytes : reachedBytes) {
      velmorabench::RawMd5Seconds(bytes, 1);
    }
    limit.push_back(SecondsSince(start));
  }
  using velmorabench::Median;
  state.counters["compounds"] = static_cast<double>(compounds.size());
  state.counters["affected"] = static_cast<double>(reached.size());
  state.counters["ours_us"] = Median(ours) * 1e6;
  state.counters["limit_us"] = Median(limit) * 1e6;
  state.counters["ratio"] = Median(ours) / Median(limit);
  state.counters["edit_us"] = Median(edit) * 1e6;
}

BENCHMARK(BM_TrackedStampsAfterOneEdit)->Apply(velmorabench::AfterOneEditSizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--library=", 10) == 0) g_libraryPath = argv[i] + 10;
  }
  if (g_libraryPath.empty()) {
    std::fprintf(stderr, "usage: %s --library=FILE [benchmark options]\n", argv[0]);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
