#include "threadpool/worker_thread.h"

#include <utility>

#include "threadpool/thread_naming.h"
#include "threadpool/thread_pool.h"
#include "threadpool/thread_pool_task_handle.h"

namespace ondrel {
namespace compiler {

namespace {

constexpr const char* kWorkerThreadName = "VELMORA BINARIZATION";

// Set by tests only, while no worker starts.
std::function<void()>& WorkerStartHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void SetWorkerStartHookForTesting(std::function<void()> hook) {
  WorkerStartHook() = std::move(hook);
}

CWorkerThread::CWorkerThread(CThreadPool* pool, std::shared_ptr<std::mutex> poolMutex)
    : m_pool(pool), m_poolMutex(std::move(poolMutex)) {
  if (WorkerStartHook()) WorkerStartHook()();
  // The caller holds the pool lock, so the new thread cannot be stopped (and
  // cannot free this object) before m_thread is stored.
  m_thread = std::make_unique<boost::thread>(&CWorkerThread::ThreadEntry, this);
}

CWorkerThread::~CWorkerThread() = default;

void CWorkerThread::Assign(CThreadPoolTaskHandle* handle) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentTask = handle;
  }
  // Woken after the lock is released, so that it does not wake only to wait
  // for the lock. The worker cannot end meanwhile: ending needs a Stop, and
  // the caller holds the pool lock.
  m_condition.notify_one();
}

void CWorkerThread::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stop = true;
  m_condition.notify_all();
}

void CWorkerThread::ThreadEntry(CWorkerThread* worker) {
  worker->Run();
  worker->m_thread->detach();
  delete worker;
}

void CWorkerThread::Run() {
  NameThreadForDebugger(kWorkerThreadName);
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    m_condition.wait(lock, [this] { return m_stop || m_currentTask != nullptr; });
    if (m_stop) break;
    CThreadPoolTaskHandle* handle = m_currentTask;
    // Fetched before the lock goes: once stopped, the worker must not need
    // the handle, which the pool may free with itself.
    kesh::fwk::IThreadPoolTask* task = handle->GetTask();
    lock.unlock();
    task->OnExecute();

    // Pool lock first, then the worker lock (see the header).
    std::unique_lock<std::mutex> poolLock(*m_poolMutex);
    lock.lock();
    if (m_stop) break;  // the pool has forgotten this worker; report nothing
    m_pool->OnWorkerDone(this, handle);
    m_currentTask = nullptr;
  }
}

}  // namespace compiler
}  // namespace ondrel
