#include "threadpool/worker_thread.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "threadpool/thread_naming.h"
#include "threadpool/thread_pool.h"
#include "threadpool/thread_pool_task_handle.h"

namespace ondrel {
namespace compiler {

namespace {

constexpr const char* kWorkerThreadName = "VELMORA BINARIZATION";

// How long a worker that reported while tasks were queued waits for its
// next one before it sleeps: about the time the UI thread takes to notice a
// report and hand the task over, here 15-40 us.
constexpr std::chrono::microseconds kDefaultWorkerSpin{30};

// Set by tests only, while no worker starts.
std::function<void()>& WorkerStartHook() {
  static std::function<void()> hook;
  return hook;
}

std::atomic<std::chrono::nanoseconds::rep>& WorkerSpinNanoseconds() {
  static std::atomic<std::chrono::nanoseconds::rep> spin{
      std::chrono::nanoseconds(kDefaultWorkerSpin).count()};
  return spin;
}

std::chrono::nanoseconds WorkerSpin() {
  return std::chrono::nanoseconds(WorkerSpinNanoseconds().load(std::memory_order_relaxed));
}

}  // namespace

void SetWorkerStartHookForTesting(std::function<void()> hook) {
  WorkerStartHook() = std::move(hook);
}

void SetWorkerSpinForTesting(std::chrono::nanoseconds spin) {
  WorkerSpinNanoseconds().store(spin.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds GetDefaultWorkerSpin() { return kDefaultWorkerSpin; }

CWorkerThread::CWorkerThread(CThreadPool* pool, std::shared_ptr<CPoolMutex> poolMutex)
    : m_pool(pool), m_poolMutex(std::move(poolMutex)) {
  if (WorkerStartHook()) WorkerStartHook()();
  // The caller holds the pool lock, so the new thread cannot be stopped (and
  // cannot free this object) before m_thread is stored.
  m_thread = std::make_unique<boost::thread>(&CWorkerThread::ThreadEntry, this);
}

CWorkerThread::~CWorkerThread() = default;

void CWorkerThread::Assign(CThreadPoolTaskHandle* handle) {
  {
    CAnnotatedLock<> lock(m_mutex);
    m_currentTask = handle;
    m_woken.store(true, std::memory_order_release);
  }
  // Woken after the lock is released, so that it does not wake only to wait
  // for the lock. The worker cannot end meanwhile: ending needs a Stop, and
  // the caller holds the pool lock. A worker still waiting awake (see Run)
  // has no waiter on the condition: the notify then costs no system call.
  m_condition.notify_one();
}

void CWorkerThread::Stop() {
  CAnnotatedLock<> lock(m_mutex);
  m_stop = true;
  m_woken.store(true, std::memory_order_release);
  m_condition.notify_all();
}

CThreadPoolTaskHandle* CWorkerThread::GetCurrentTask() {
  // Under the pool lock, which comes first in the lock order; a worker
  // waiting for the pool lock does not hold its own.
  CAnnotatedLock<> lock(m_mutex);
  return m_currentTask;
}

void CWorkerThread::ThreadEntry(CWorkerThread* worker) {
  worker->Run();
  worker->m_thread->detach();
  delete worker;
}

void CWorkerThread::Run() {
  NameThreadForDebugger(kWorkerThreadName);
  // Set when the last report left tasks queued: the next one is on its way.
  bool tasksWaiting = false;
  CAnnotatedLock<> lock(m_mutex);
  while (!m_stop) {
    if (tasksWaiting) {
      // A UI step is about to hand over the next task: wait for it awake
      // for a short while, so that neither side pays for a sleep and a
      // wake-up. Without queued tasks the worker sleeps at once.
      lock.Unlock();
      SpinUntilWoken();
      lock.Lock();
    }
    m_condition.wait(lock.ForWait(), [this]() VELMORA_REQUIRES(m_mutex) {
      return m_stop || m_currentTask != nullptr;
    });
    if (m_stop) break;
    m_woken.store(false, std::memory_order_relaxed);
    CThreadPoolTaskHandle* handle = m_currentTask;
    // Fetched before the lock goes: once stopped, the worker must not need
    // the handle, which the pool may free with itself.
    kesh::fwk::IThreadPoolTask* task = handle->GetTask();
    lock.Unlock();
    task->OnExecute();

    // Pool lock first, then the worker lock (see the header).
    CPoolLock poolLock(*m_poolMutex);
    lock.Lock();
    if (m_stop) break;  // the pool has forgotten this worker; report nothing
    m_pool->AssertIsPoolLock(*m_poolMutex);
    tasksWaiting = m_pool->OnWorkerDone(this, handle);
    m_currentTask = nullptr;
  }
}

void CWorkerThread::SpinUntilWoken() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + WorkerSpin();
  while (!m_woken.load(std::memory_order_acquire) && Clock::now() < end) {
  }
}

}  // namespace compiler
}  // namespace ondrel
