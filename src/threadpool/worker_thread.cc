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

CWorkerThread* CWorkerThread::Start(CThreadPool* pool, std::shared_ptr<CPoolMutex> poolMutex) {
  if (WorkerStartHook()) WorkerStartHook()();
  auto worker = std::make_shared<CWorkerThread>(CStartKey(), pool, std::move(poolMutex));
  // The caller holds the pool lock, so the new thread cannot be stopped (and
  // cannot detach m_thread) before m_thread is stored.
  worker->m_thread = std::make_unique<boost::thread>(&CWorkerThread::ThreadEntry, worker);
  return worker.get();
}

CWorkerThread::CWorkerThread(CStartKey, CThreadPool* pool, std::shared_ptr<CPoolMutex> poolMutex)
    : m_pool(pool), m_poolMutex(std::move(poolMutex)) {}

CWorkerThread::~CWorkerThread() = default;

void CWorkerThread::Assign(CThreadPoolTaskHandle* handle) {
  CAnnotatedLock<> lock(m_mutex);
  m_currentTask = handle;
}

// Without the worker lock, so that the worker does not wake only to wait for
// it.
void CWorkerThread::Wake() { m_condition.notify_one(); }

std::shared_ptr<CWorkerThread> CWorkerThread::KeepAlive() { return shared_from_this(); }

void CWorkerThread::Stop() {
  CAnnotatedLock<> lock(m_mutex);
  m_stop = true;
  m_condition.notify_all();
}

CThreadPoolTaskHandle* CWorkerThread::GetCurrentTask() {
  // Under the pool lock, which comes first in the lock order; a worker
  // waiting for the pool lock does not hold its own.
  CAnnotatedLock<> lock(m_mutex);
  return m_currentTask;
}

void CWorkerThread::ThreadEntry(std::shared_ptr<CWorkerThread> worker) {
  worker->Run();
  worker->m_thread->detach();
  // Leaving drops the thread's reference; the last one frees the worker.
}

void CWorkerThread::Run() {
  NameThreadForDebugger(kWorkerThreadName);
  CAnnotatedLock<> lock(m_mutex);
  while (!m_stop) {
    m_condition.wait(lock.ForWait(), [this]() VELMORA_REQUIRES(m_mutex) {
      return m_stop || m_currentTask != nullptr;
    });
    if (m_stop) break;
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
    m_pool->OnWorkerDone(this, handle);
    m_currentTask = nullptr;
  }
}

}  // namespace compiler
}  // namespace ondrel
