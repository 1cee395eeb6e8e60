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

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "bench_host.h"
#include "host/system.h"
#include "host/ui_notifier.h"
#include "pumped_notifier.h"
#include "threadpool/thread_pool.h"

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

}  // namespace

BENCHMARK_MAIN();
