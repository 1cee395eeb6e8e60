// UI responsiveness under load: 10 000 tasks with empty UI steps queued at
// once on 8 workers, the pool driven through a notifier whose call backs the
// benchmark's thread runs as the host's UI thread would. Each call back is
// timed, and the UI steps inside it are told apart by the one task start
// that each dispatching step makes: a step's duration is the time from the
// previous start (or the call back's entry) to the next start (or the call
// back's return). Figures against their limits:
//   longest call back  vs  0.1 s + the longest single step
//   p99 step           vs  1 ms
// ratio = ours / limit (target <= 1).
//
// At scale (--library=FILE, a generated library; scripts/bench gives one of
// 32 000 compounds): the plug-in's services with the pumped notifier as the
// UI thread's loop, a handle made and a binarization asked for on every
// compound, all compiled cold on 8 workers into a fresh cache folder. Timed
// on the UI thread: every client call (making a handle, asking for a
// binarization), every UI step (bounded as above, by the start of a task),
// and every delivery (from the event before it, or the call back's entry,
// until a handle turns up to date). Figures against their limits:
//   p99 step             vs  1 ms
//   longest client call  vs  5 ms (each kind: handle, request, delivery)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_host.h"
#include "datamodel/item_id.h"
#include "datamodel/library_file.h"
#include "host/connection.h"
#include "host/system.h"
#include "host/ui_notifier.h"
#include "pumped_notifier.h"
#include "threadpool/thread_pool.h"
#include "tracking/binarization_manager.h"

namespace {

using velmorabench::Clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Step boundaries of the call back being run; touched only on the UI thread.
struct SStepClock {
  Clock::time_point m_last;
  std::vector<double> m_steps;  // seconds
  void Mark() {
    const Clock::time_point now = Clock::now();
    m_steps.push_back(Seconds(now - m_last));
    m_last = now;
  }
};

class CBusyTask final : public kesh::fwk::IThreadPoolTask {
 public:
  explicit CBusyTask(int micros) : m_micros(micros) {}
  void OnUIPreExecute() override {}
  void OnExecute() override {
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(m_micros);
    while (Clock::now() < end) {
    }
  }
  void OnUIPostExecute() override {}
  void OnAbort() override {}

 private:
  const int m_micros;
};

class CStepListener final : public kesh::fwk::IThreadPoolTaskStatus {
 public:
  explicit CStepListener(SStepClock& steps) : m_steps(steps) {}
  void OnTaskStarted(kesh::fwk::IThreadPoolTaskHandle*) override { m_steps.Mark(); }
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle*) override { ++m_completed; }
  SStepClock& m_steps;
  std::size_t m_completed = 0;
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_UIResponsiveness(benchmark::State& state) {
  const auto tasks = static_cast<std::size_t>(state.range(0));
  const auto micros = static_cast<int>(state.range(1));
  kesh::keshInitializeSystem();
  keshGetSystem()->RegisterService("UINotification", &velmorabench::CPumpedNotifier::Create);
  auto* notifier =
      dynamic_cast<velmorabench::CPumpedNotifier*>(keshGetSystem()->GetService("UINotification"));
  std::vector<double> steps;
  std::vector<double> callbacks;
  {
    ondrel::compiler::CThreadPool pool;
    pool.Initialize(8);
    std::vector<CBusyTask> work(tasks, CBusyTask(micros));
    for (auto _ : state) {
      SStepClock clock;
      CStepListener listener(clock);
      callbacks.clear();
      const Clock::time_point start = Clock::now();
      for (CBusyTask& task : work) pool.AddTask(&task, 0, &listener);
      notifier->PumpUntil(listener.m_completed, tasks,
                          [&](velmorabench::CPumpedNotifier::Response* response) {
                            const Clock::time_point start = Clock::now();
                            clock.m_last = start;
                            response->OnUIThreadNotify();
                            clock.Mark();
                            callbacks.push_back(Seconds(Clock::now() - start));
                          });
      state.SetIterationTime(Seconds(Clock::now() - start));
      steps = clock.m_steps;
    }
    pool.Shutdown(3.0);
  }
  kesh::keshShutdownSystem();

  const double longestStep = *std::max_element(steps.begin(), steps.end());
  const double longestCallback = *std::max_element(callbacks.begin(), callbacks.end());
  const double p99 = Percentile(steps, 0.99);
  state.counters["steps"] = static_cast<double>(steps.size());
  state.counters["callbacks"] = static_cast<double>(callbacks.size());
  state.counters["longest_callback_ms"] = longestCallback * 1e3;
  state.counters["callback_limit_ms"] = (0.1 + longestStep) * 1e3;
  state.counters["callback_ratio"] = longestCallback / (0.1 + longestStep);
  state.counters["p99_step_us"] = p99 * 1e6;
  state.counters["step_limit_us"] = 1000.0;
  state.counters["step_ratio"] = p99 / 1e-3;
}

// Arguments: queued tasks, microseconds of work per task.
BENCHMARK(BM_UIResponsiveness)
    ->ArgNames({"tasks", "work_us"})
    ->Args({10000, 0})
    ->Args({10000, 100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The longest of a kind of UI-thread call, in seconds.
struct SLongest {
  double m_seconds = 0;
  void Add(double seconds) { m_seconds = std::max(m_seconds, seconds); }
};

// Hears every handle's status changes (the manager's signal) while a call
// back runs: a task's start ends a UI step, a handle turning up to date (or
// failed) ends a delivery.
class CScaleClock final : public kesh::fwk::IBinarizationHandle_Slot {
 public:
  void Enter() {
    m_inCallback = true;
    m_lastStep = m_lastEvent = Clock::now();
  }
  void Leave() {
    m_steps.push_back(Seconds(Clock::now() - m_lastStep));
    m_inCallback = false;
  }
  void OnBinarizationStatusChanged(kesh::fwk::IBinarizationHandle* handle) override {
    const kesh::fwk::EBinarizationStatus status = handle->GetBinarizationStatus();
    const bool delivered = status == kesh::fwk::eUpToDate || status == kesh::fwk::eFailed;
    if (delivered) ++m_delivered;
    if (!m_inCallback) return;
    const Clock::time_point now = Clock::now();
    if (status == kesh::fwk::eCompiling) {
      m_steps.push_back(Seconds(now - m_lastStep));
      m_lastStep = now;
    } else if (delivered) {
      m_deliveries.Add(Seconds(now - m_lastEvent));
    }
    m_lastEvent = now;
  }

  std::vector<double> m_steps;  // seconds
  SLongest m_deliveries;
  std::size_t m_delivered = 0;

 private:
  bool m_inCallback = false;
  Clock::time_point m_lastStep;
  Clock::time_point m_lastEvent;
};

std::string g_libraryPath;

void BM_UIAtScale(benchmark::State& state) {
  namespace fs = boost::filesystem;
  const fs::path cacheRoot = fs::temp_directory_path() / fs::unique_path("velmora-ui-%%%%%%%%");
  kesh::keshInitializeSystem();
  keshGetSystem()->RegisterService("UINotification", &velmorabench::CPumpedNotifier::Create);
  velmora_test::RegisterPluginServices();
  auto* notifier =
      dynamic_cast<velmorabench::CPumpedNotifier*>(keshGetSystem()->GetService("UINotification"));
  auto* pool =
      dynamic_cast<ondrel::compiler::CThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
  pool->Initialize(8);
  auto* manager = dynamic_cast<ondrel::compiler::CBinarizationManager*>(
      keshGetSystem()->GetService("BinarizationManager"));
  manager->SetCacheFolders(cacheRoot.string().c_str(), {});
  CScaleClock clock;
  kesh::signalling::IConnection* connection = nullptr;
  manager->Connect_OnBinarizationStatusChanged(&clock, &connection);

  auto library = ondrel::datamodel::LibraryFile::Load(g_libraryPath);
  ondrel::datamodel::MasterItemLibraryAccessor accessor(library);
  kesh::fwk::SOndrelCompilerOptions options;
  SLongest handles;
  SLongest requests;
  std::size_t compounds = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<kesh::fwk::IBinarizationHandle>> made;
    const Clock::time_point start = Clock::now();
    for (const ondrel::datamodel::ItemID& id : library->GetItemIDs()) {
      const ondrel::datamodel::ItemData* item =
          library->FindCurrentItem(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(id));
      if (item == nullptr || item->m_kind != ondrel::datamodel::ItemKind::kCompound) continue;
      const Clock::time_point call = Clock::now();
      made.emplace_back(
          manager->CreateHandle(id, accessor, &options, kesh::fwk::CBinarizationStamp()));
      handles.Add(Seconds(Clock::now() - call));
    }
    for (auto& handle : made) {
      const Clock::time_point call = Clock::now();
      handle->Binarize(false, false);
      requests.Add(Seconds(Clock::now() - call));
    }
    compounds = made.size();
    clock.m_delivered = 0;
    notifier->PumpUntil(clock.m_delivered, compounds,
                        [&](velmorabench::CPumpedNotifier::Response* response) {
                          clock.Enter();
                          response->OnUIThreadNotify();
                          clock.Leave();
                        });
    state.SetIterationTime(Seconds(Clock::now() - start));
    made.clear();
    while (!pool->IsIdle()) pool->ProcessUIWork(0.1);
  }
  connection->Disconnect();
  delete connection;
  pool->Shutdown(3.0);
  kesh::keshShutdownSystem();
  library.reset();
  fs::remove_all(cacheRoot);

  const double p99 = Percentile(clock.m_steps, 0.99);
  state.counters["compounds"] = static_cast<double>(compounds);
  state.counters["steps"] = static_cast<double>(clock.m_steps.size());
  state.counters["p99_step_us"] = p99 * 1e6;
  state.counters["longest_step_ms"] =
      *std::max_element(clock.m_steps.begin(), clock.m_steps.end()) * 1e3;
  state.counters["step_limit_us"] = 1000.0;
  state.counters["step_ratio"] = p99 / 1e-3;
  state.counters["call_limit_ms"] = 5.0;
  state.counters["longest_handle_ms"] = handles.m_seconds * 1e3;
  state.counters["handle_ratio"] = handles.m_seconds / 5e-3;
  state.counters["longest_request_ms"] = requests.m_seconds * 1e3;
  state.counters["request_ratio"] = requests.m_seconds / 5e-3;
  state.counters["longest_delivery_ms"] = clock.m_deliveries.m_seconds * 1e3;
  state.counters["delivery_ratio"] = clock.m_deliveries.m_seconds / 5e-3;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--library=", 10) == 0) g_libraryPath = argv[i] + 10;
  }
  // The scale case needs a library file; without one only the pool's cases run.
  if (!g_libraryPath.empty()) {
    benchmark::RegisterBenchmark("BM_UIAtScale", BM_UIAtScale)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
