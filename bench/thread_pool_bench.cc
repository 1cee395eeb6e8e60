// The thread pool against boost::asio::thread_pool doing the same job: N
// tasks added in bulk from the UI thread, run on W workers, each completion
// handed back to the UI thread. Ours hands back through its UI steps, driven
// by a notifier that the benchmark's thread pumps as the host's UI thread
// would; the peer posts each completion to a boost::asio::io_context that the
// same thread runs. Counters: tasks per second for both, and ours / peer.

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/thread_pool.h"
#include "host/system.h"
#include "host/ui_notifier.h"
#include "pumped_notifier.h"
#include "threadpool/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Busy work of about `micros` microseconds (none for 0).
void Work(int micros) {
  if (micros == 0) return;
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(micros);
  while (Clock::now() < end) {
  }
}

class CBenchTask final : public kesh::fwk::IThreadPoolTask {
 public:
  explicit CBenchTask(int micros) : m_micros(micros) {}
  void OnUIPreExecute() override {}
  void OnExecute() override { Work(m_micros); }
  void OnUIPostExecute() override {}
  void OnAbort() override {}

 private:
  const int m_micros;
};

// Counts completions; called in UI steps on the pumping thread only.
class CCountingListener final : public kesh::fwk::IThreadPoolTaskStatus {
 public:
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle*) override { ++m_completed; }
  std::size_t m_completed = 0;
};

velmorabench::CPumpedNotifier* Notifier() {
  static velmorabench::CPumpedNotifier* notifier = [] {
    kesh::keshInitializeSystem();
    keshGetSystem()->RegisterService("UINotification", &velmorabench::CPumpedNotifier::Create);
    return dynamic_cast<velmorabench::CPumpedNotifier*>(
        keshGetSystem()->GetService("UINotification"));
  }();
  return notifier;
}

class COursRunner {
 public:
  COursRunner(std::size_t tasks, int micros, unsigned int workers)
      : m_tasks(tasks, CBenchTask(micros)) {
    Notifier();
    m_pool.Initialize(workers);
    Run();  // makes the workers and lets them pass their start-up pause
  }
  double Run() {
    m_listener.m_completed = 0;
    const Clock::time_point start = Clock::now();
    for (CBenchTask& task : m_tasks) m_pool.AddTask(&task, 0, &m_listener);
    Notifier()->PumpUntil(m_listener.m_completed, m_tasks.size());
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::vector<CBenchTask> m_tasks;
  CCountingListener m_listener;
  ondrel::compiler::CThreadPool m_pool;
};

class CPeerRunner {
 public:
  CPeerRunner(std::size_t tasks, int micros, unsigned int workers)
      : m_taskCount(tasks), m_micros(micros), m_workers(workers) {
    Run();
  }
  ~CPeerRunner() { m_workers.join(); }
  double Run() {
    std::size_t completed = 0;
    m_ui.restart();
    auto guard = boost::asio::make_work_guard(m_ui);
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < m_taskCount; ++i) {
      boost::asio::post(m_workers, [&] {
        Work(m_micros);
        boost::asio::post(m_ui, [&] {
          if (++completed == m_taskCount) guard.reset();
        });
      });
    }
    m_ui.run();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  const std::size_t m_taskCount;
  const int m_micros;
  boost::asio::thread_pool m_workers;
  boost::asio::io_context m_ui;
};

void BM_ThreadPoolVersusAsio(benchmark::State& state) {
  const auto tasks = static_cast<std::size_t>(state.range(0));
  const auto micros = static_cast<int>(state.range(1));
  const auto workers = static_cast<unsigned int>(state.range(2));
  COursRunner ours(tasks, micros, workers);
  CPeerRunner peer(tasks, micros, workers);
  double oursSeconds = 0;
  double peerSeconds = 0;
  for (auto _ : state) {
    const double oursRun = ours.Run();
    peerSeconds += peer.Run();
    oursSeconds += oursRun;
    state.SetIterationTime(oursRun);
  }
  const double done = static_cast<double>(tasks) * static_cast<double>(state.iterations());
  const double oursRate = done / oursSeconds;
  const double peerRate = done / peerSeconds;
  state.counters["ours_tasks_per_s"] = oursRate;
  state.counters["peer_tasks_per_s"] = peerRate;
  state.counters["ratio"] = oursRate / peerRate;
}

// The floor under a pool that starts every task from the UI thread: one task
// costs two hand-offs between threads that sleep (UI thread to worker, worker
// back to the UI thread). Measured here as round trips of a token between two
// threads on condition variables, notified after unlocking; counter: round
// trips per second. The pool's one-worker rate on empty tasks is bounded by it.
void BM_HandOffFloor(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable condition;
  int turn = 0;  // 0: the measuring thread's, 1: the partner's, 2: stop
  std::thread partner([&] {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      condition.wait(lock, [&] { return turn != 0; });
      if (turn == 2) return;
      turn = 0;
      lock.unlock();
      condition.notify_all();
    }
  });
  const std::size_t trips = 100000;
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < trips; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        turn = 1;
      }
      condition.notify_all();
      std::unique_lock<std::mutex> lock(mutex);
      condition.wait(lock, [&] { return turn == 0; });
    }
    const double one = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += one;
    state.SetIterationTime(one);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    turn = 2;
  }
  condition.notify_all();
  partner.join();
  state.counters["round_trips_per_s"] =
      static_cast<double>(trips) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_HandOffFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Arguments: tasks, microseconds of work per task, workers.
BENCHMARK(BM_ThreadPoolVersusAsio)
    ->ArgNames({"tasks", "work_us", "workers"})
    ->Args({100000, 0, 1})
    ->Args({100000, 0, 2})
    ->Args({100000, 0, 8})
    ->Args({10000, 100, 1})
    ->Args({10000, 100, 2})
    ->Args({10000, 100, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
