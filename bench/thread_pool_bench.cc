// The thread pool against boost::asio::thread_pool doing the same job: N
// tasks added in bulk from the UI thread, run on W workers, each completion
// handed back to the UI thread. Ours hands back through its UI steps, driven
// by a notifier that the benchmark's thread pumps as the host's UI thread
// would; the peer posts each completion to a boost::asio::io_context that the
// same thread runs. Counters: tasks per second for both, and ours / peer;
// beside them what two hand-offs per task allow (W / (work + one measured
// hand-off round trip)), and ours against that.
//
// A priority pool must also beat a FIFO one where order matters: the time
// from adding a higher-priority task behind 10 000 queued ones until it
// starts running, ours against one task's time (asio's, which runs it last,
// is shown beside).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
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

// A task that notes when its OnExecute began.
class CStartTimedTask final : public kesh::fwk::IThreadPoolTask {
 public:
  void OnUIPreExecute() override {}
  void OnExecute() override { m_started.store(Clock::now()); }
  void OnUIPostExecute() override {}
  void OnAbort() override {}
  Clock::time_point Started() const { return m_started.load(); }

 private:
  std::atomic<Clock::time_point> m_started{Clock::time_point()};
};

// Seconds per round trip of a token between this thread and a partner, both
// sleeping on a condition variable while the other has it (notified after
// unlocking); the partner works `micros` before it hands the token back, and
// that work is not counted. Also the waker's own cost of one wake-up: the
// time its notify takes when the partner sleeps.
class CHandOff {
 public:
  explicit CHandOff(int micros) : m_micros(micros), m_partner([this] { Partner(); }) {}
  ~CHandOff() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_turn = kStop;
    }
    m_condition.notify_all();
    m_partner.join();
  }
  double RoundTripSeconds(std::size_t trips) {
    Clock::duration waking{};
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < trips; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_turn = kPartner;
      }
      const Clock::time_point notify = Clock::now();
      m_condition.notify_all();
      waking += Clock::now() - notify;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_condition.wait(lock, [&] { return m_turn == kMeasurer; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m_wakeSeconds = std::chrono::duration<double>(waking).count() / static_cast<double>(trips);
    return seconds / static_cast<double>(trips) - m_micros * 1e-6;
  }
  // Of the last RoundTripSeconds.
  double WakeSeconds() const { return m_wakeSeconds; }

 private:
  enum ETurn { kMeasurer, kPartner, kStop };
  void Partner() {
    for (;;) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_condition.wait(lock, [&] { return m_turn != kMeasurer; });
      if (m_turn == kStop) return;
      lock.unlock();
      Work(m_micros);
      lock.lock();
      m_turn = kMeasurer;
      lock.unlock();
      m_condition.notify_all();
    }
  }

  const int m_micros;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  ETurn m_turn = kMeasurer;
  double m_wakeSeconds = 0;
  std::thread m_partner;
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
  // Queues every task at priority 0; once `before` have completed, adds one
  // at priority 1 and returns the seconds until it began to run.
  double RunPriorityBehindQueue(std::size_t before) {
    m_listener.m_completed = 0;
    for (CBenchTask& task : m_tasks) m_pool.AddTask(&task, 0, &m_listener);
    Notifier()->PumpUntil(m_listener.m_completed, before);
    CStartTimedTask urgent;
    const Clock::time_point added = Clock::now();
    m_pool.AddTask(&urgent, 1, &m_listener);
    Notifier()->PumpUntil(m_listener.m_completed, m_tasks.size() + 1);
    return std::chrono::duration<double>(urgent.Started() - added).count();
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
  // As COursRunner's: asio runs the urgent task after those queued before it.
  double RunPriorityBehindQueue(std::size_t before) {
    std::size_t completed = 0;
    m_ui.restart();
    auto guard = boost::asio::make_work_guard(m_ui);
    CStartTimedTask urgent;
    Clock::time_point added;
    const std::size_t total = m_taskCount + 1;
    std::function<void(std::function<void()>)> post = [&](std::function<void()> run) {
      boost::asio::post(m_workers, [&, run] {
        run();
        boost::asio::post(m_ui, [&] {
          if (++completed == before) {
            added = Clock::now();
            post([&] { urgent.OnExecute(); });
          }
          if (completed == total) guard.reset();
        });
      });
    };
    for (std::size_t i = 0; i < m_taskCount; ++i) post([this] { Work(m_micros); });
    m_ui.run();
    return std::chrono::duration<double>(urgent.Started() - added).count();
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
  // Measured after the runs, in the same process and minute.
  CHandOff handOff(0);
  const double roundTrip = handOff.RoundTripSeconds(20000);
  const double handOffRate = workers / (micros * 1e-6 + roundTrip);
  state.counters["round_trip_us"] = roundTrip * 1e6;
  state.counters["hand_off_tasks_per_s"] = handOffRate;
  state.counters["hand_off_ratio"] = oursRate / handOffRate;
}

void BM_PriorityBehindQueue(benchmark::State& state) {
  const auto queued = static_cast<std::size_t>(state.range(0));
  const auto micros = static_cast<int>(state.range(1));
  const auto workers = static_cast<unsigned int>(state.range(2));
  // A few complete first, so that every worker is busy and the queue full.
  const std::size_t before = 4 * workers;
  COursRunner ours(queued + before, micros, workers);
  CPeerRunner peer(queued + before, micros, workers);
  double oursLongest = 0;
  double peerLongest = 0;
  for (auto _ : state) {
    const double oursStart = ours.RunPriorityBehindQueue(before);
    peerLongest = std::max(peerLongest, peer.RunPriorityBehindQueue(before));
    oursLongest = std::max(oursLongest, oursStart);
    state.SetIterationTime(oursStart);
  }
  state.counters["ours_start_us"] = oursLongest * 1e6;
  state.counters["peer_start_us"] = peerLongest * 1e6;
  state.counters["task_us"] = micros;
  state.counters["ratio"] = oursLongest / (micros * 1e-6);
  state.counters["peer_ratio"] = peerLongest / (micros * 1e-6);
}

// The floor under a pool that starts every task from the UI thread: one task
// costs two hand-offs between threads that sleep (UI thread to worker, worker
// back to the UI thread). Measured as round trips of a token (CHandOff), with
// no work between and with work_us of work on the partner's side (the second
// is what a worker that sleeps through the UI step and a UI thread that
// sleeps through the task meet); counters: round trips per second, the
// microseconds of one, and the waker's microseconds per wake-up (what the UI
// step pays for every task it hands to a sleeping worker). The pool's
// one-worker rate on empty tasks is bounded by the first.
void BM_HandOffFloor(benchmark::State& state) {
  const auto micros = static_cast<int>(state.range(0));
  const std::size_t trips = micros == 0 ? 100000 : 10000;
  CHandOff handOff(micros);
  double seconds = 0;
  double waking = 0;
  for (auto _ : state) {
    const double one = handOff.RoundTripSeconds(trips) * static_cast<double>(trips);
    seconds += one;
    waking += handOff.WakeSeconds();
    state.SetIterationTime(one);
  }
  const double perTrip = seconds / (static_cast<double>(trips) * state.iterations());
  state.counters["round_trips_per_s"] = 1.0 / perTrip;
  state.counters["round_trip_us"] = perTrip * 1e6;
  state.counters["wake_us"] = waking / state.iterations() * 1e6;
}
BENCHMARK(BM_HandOffFloor)
    ->ArgNames({"work_us"})
    ->Arg(0)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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

// Arguments: tasks queued ahead, microseconds of work per task, workers.
BENCHMARK(BM_PriorityBehindQueue)
    ->ArgNames({"queued", "work_us", "workers"})
    ->Args({10000, 100, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
