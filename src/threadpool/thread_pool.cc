#include "threadpool/thread_pool.h"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>

#include "host/system.h"
#include "threadpool/self_test_load.h"
#include "threadpool/self_test_scenarios.h"
#include "threadpool/thread_pool_task_handle.h"
#include "threadpool/worker_thread.h"

namespace ondrel {
namespace compiler {

namespace {

constexpr double kUIThreadSliceSeconds = 0.1;
constexpr double kDestructionShutdownSeconds = 3.0;

// A millisecond process clock; differences are taken as signed 32-bit
// numbers so that a wrap of the counter does not matter.
std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

double SecondsSince(std::uint32_t startMs) {
  return static_cast<std::int32_t>(NowMs() - startMs) / 1000.0;
}

// Room for `count` handles, grown by doubling: reserving exactly one more
// per added task would reallocate (and copy) the vector every time. Short
// of memory for the doubling, exactly `count` (which may throw).
void ReserveRoomFor(std::vector<CThreadPoolTaskHandle*>& handles, std::size_t count) {
  if (handles.capacity() >= count) return;
  try {
    handles.reserve(std::max(count, 2 * handles.capacity()));
  } catch (const std::bad_alloc&) {
    handles.reserve(count);
  }
}

CThreadPoolTaskHandle* AsPoolHandle(kesh::fwk::IThreadPoolTaskHandle* handle) {
  return static_cast<CThreadPoolTaskHandle*>(handle);
}

// The errno value that the exception being handled stands for: the thread
// library's own for its errors, ENOMEM for a failed allocation.
int ErrorOfCurrentException() {
  try {
    throw;
  } catch (const boost::system::system_error& error) {
    return error.code().value() != 0 ? error.code().value() : EAGAIN;
  } catch (const std::system_error& error) {
    return error.code().value() != 0 ? error.code().value() : EAGAIN;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (...) {
    return EAGAIN;
  }
}

}  // namespace

CThreadPool::CThreadPool() : m_mutex(std::make_shared<CPoolMutex>()) {}

CThreadPool::~CThreadPool() {
  StopLoadGenerator();
  if (m_started) Shutdown(kDestructionShutdownSeconds);
  // After Shutdown nothing posts requests any more; drop those still queued
  // so that no call back reaches the destroyed pool. A notifier that was
  // destroyed first has cleared these (and has no requests left).
  kesh::threading::IUIThreadNotifier* notifier = nullptr;
  kesh::threading::IUIThreadNotifierLifetime* watched = nullptr;
  {
    Lock lock(*m_mutex);
    notifier = m_uiNotifier;
    watched = m_watchedNotifier;
  }
  // Without the pool lock: cancelling waits for a call back that takes it.
  if (notifier != nullptr) notifier->CancelUIThreadNotify(this);
  if (watched != nullptr) watched->RemoveNotifierObserver(&m_notifierWatch);
  for (auto& entry : m_queue) {
    for (CThreadPoolTaskHandle* handle : entry.second) delete handle;
  }
  for (CThreadPoolTaskHandle* handle : m_completed) delete handle;
  for (CThreadPoolTaskHandle* handle : m_abandoned) delete handle;
}

void CThreadPool::CNotifierWatch::OnUIThreadNotifierDestroyed(
    kesh::threading::IUIThreadNotifier* notifier) {
  Lock lock(*m_pool.m_mutex);
  if (m_pool.m_uiNotifier == notifier) m_pool.m_uiNotifier = nullptr;
  m_pool.m_watchedNotifier = nullptr;
}

const char* CThreadPool::GetClsName() { return "kesh::fwk::CThreadPool"; }

void CThreadPool::Initialize(unsigned int threadCount) {
  if (m_started) return;
  // The registry may create the notifier service now: look it up before
  // taking the pool lock.
  kesh::threading::IUIThreadNotifier* notifier = nullptr;
  if (kesh::ISystem* system = keshGetSystem()) {
    notifier =
        dynamic_cast<kesh::threading::IUIThreadNotifier*>(system->GetService("UINotification"));
  }
  auto* lifetime = dynamic_cast<kesh::threading::IUIThreadNotifierLifetime*>(notifier);
  kesh::threading::IUIThreadNotifierLifetime* unwatch = nullptr;
  bool watch = false;
  {
    Lock lock(*m_mutex);
    if (m_started) return;
    m_uiNotifier = notifier;
    if (m_watchedNotifier != lifetime) {
      unwatch = m_watchedNotifier;
      m_watchedNotifier = lifetime;
      watch = lifetime != nullptr;
    }
    m_started = true;
    m_workerStartError = 0;
    // A Shutdown may have left completions behind, and the call back it left
    // outstanding found the pool stopped: ask afresh, so that a started pool
    // with work always has a call back coming.
    m_uiWorkPending = false;
    if (!m_completed.empty() || !m_queue.empty()) RequestUIWork();
  }
  // Without the pool lock: a notifier being destroyed calls its observers,
  // which take it, while holding its own.
  if (unwatch != nullptr) unwatch->RemoveNotifierObserver(&m_notifierWatch);
  if (watch) lifetime->AddNotifierObserver(&m_notifierWatch);
  SetThreadCount(threadCount);
}

void CThreadPool::SetThreadCount(unsigned int threadCount) {
  if (!m_started) return;
  Lock lock(*m_mutex);
  m_desiredWorkerCount = threadCount == 0 ? 1 : threadCount;
}

kesh::fwk::IThreadPoolTaskHandle* CThreadPool::AddTask(kesh::fwk::IThreadPoolTask* task,
                                                       unsigned int priority,
                                                       kesh::fwk::IThreadPoolTaskStatus* status) {
  if (!m_started || task == nullptr || status == nullptr) return nullptr;
  auto handle = std::make_unique<CThreadPoolTaskHandle>(task, priority, status);
  Lock lock(*m_mutex);
  // Room for the handle's completion first: once queued, a task must be
  // able to complete without allocating. A failure here changes nothing.
  ReserveRoomFor(m_completed, m_handleCount + 1);
  ReserveRoomFor(m_delivering, m_handleCount + 1);
  std::deque<CThreadPoolTaskHandle*>& list = m_queue[priority];
  try {
    list.push_back(handle.get());
  } catch (...) {
    if (list.empty()) m_queue.erase(priority);  // no empty lists
    throw;
  }
  ++m_handleCount;
  RequestUIWork();
  return handle.release();
}

bool CThreadPool::SetTaskPriority(kesh::fwk::IThreadPoolTaskHandle* handle, unsigned int priority) {
  if (!m_started || handle == nullptr) return false;
  if (handle->GetPriority() == priority) return true;
  CThreadPoolTaskHandle* poolHandle = AsPoolHandle(handle);
  Lock lock(*m_mutex);
  auto queued = m_queue.find(poolHandle->GetPriority());
  if (queued == m_queue.end()) return false;
  std::deque<CThreadPoolTaskHandle*>& from = queued->second;
  const auto at = std::find(from.begin(), from.end(), poolHandle);
  if (at == from.end()) return false;
  // Queued under the new priority before it leaves the old one, so that a
  // failed allocation leaves it where it was.
  std::deque<CThreadPoolTaskHandle*>& to = m_queue[priority];
  try {
    to.push_back(poolHandle);
  } catch (...) {
    if (to.empty()) m_queue.erase(priority);
    throw;
  }
  from.erase(at);
  if (from.empty()) m_queue.erase(queued);
  poolHandle->SetPriority(priority);
  return true;
}

void CThreadPool::AbortTask(kesh::fwk::IThreadPoolTaskHandle* handle) {
  if (!m_started || handle == nullptr || handle->IsAborted()) return;
  Lock lock(*m_mutex);
  // Checked again under the lock: another thread may have aborted the task
  // or shut the pool down meanwhile.
  if (m_started && !handle->IsAborted()) AbortLocked(AsPoolHandle(handle));
}

void CThreadPool::AbortLocked(CThreadPoolTaskHandle* handle) {
  const bool wasQueued = handle->IsQueued();
  handle->SetAborted();
  handle->GetTask()->OnAbort();
  if (wasQueued) {
    RemoveQueued(handle);
    handle->SetState(eTaskCompleted);
    m_completed.push_back(handle);
    RequestUIWork();
  }
}

void CThreadPool::WaitForTask(kesh::fwk::IThreadPoolTaskHandle* handle) {
  if (!m_started || handle == nullptr) return;
  Lock lock(*m_mutex);
  // A Shutdown meanwhile (from another thread, or from a start call of this
  // one) ends the wait: the handle may never complete then.
  while (m_started && !handle->IsCompleted()) {
    if (m_uiWorkPending) {
      RunUIStep();
    } else {
      m_uiCondition.wait(lock.ForWait());
    }
  }
  if (m_started) RunUIStep();
}

void CThreadPool::ProcessUIWork(double timeoutSeconds) {
  // A pool that is not started has no workers to make and nothing to run.
  if (!m_started) return;
  Lock lock(*m_mutex);
  RunUIWork(timeoutSeconds);
}

void CThreadPool::OnUIThreadNotify() {
  if (!m_started) return;
  Lock lock(*m_mutex);
  RunUIWork(kUIThreadSliceSeconds);
  if (m_started && m_uiWorkPending) {
    // The slice ran out with work left: hand the UI thread back and ask for
    // another call back.
    m_uiWorkPending = false;
    RequestUIWork();
  }
}

void CThreadPool::Shutdown(double timeoutSeconds) {
  // The generator's thread may be waiting for the pool lock in AddTask, so
  // it is stopped and joined before the lock is taken.
  StopLoadGenerator();
  Lock lock(*m_mutex);
  const std::uint32_t startMs = NowMs();
  if (!m_started) return;

  while (!m_queue.empty()) AbortLocked(TakeNextQueued());
  for (CWorkerThread* worker : m_busyWorkers) {
    if (CThreadPoolTaskHandle* handle = worker->GetCurrentTask()) AbortLocked(handle);
  }
  if (m_dispatching != nullptr) AbortLocked(m_dispatching);

  while (!m_busyWorkers.empty()) {
    const double elapsed = SecondsSince(startMs);
    if (!(timeoutSeconds > elapsed)) break;
    RunUIStep();
    if (m_busyWorkers.empty() || m_uiWorkPending) continue;
    m_uiCondition.wait_for(lock.ForWait(), std::chrono::duration<double>(timeoutSeconds - elapsed));
  }

  for (CWorkerThread* worker : m_idleWorkers) worker->Stop();
  for (CWorkerThread* worker : m_busyWorkers) {
    if (CThreadPoolTaskHandle* handle = worker->GetCurrentTask()) {
      try {
        m_abandoned.push_back(handle);
      } catch (const std::bad_alloc&) {
        // Never reported and never freed: a leak, but nothing else.
      }
    }
    worker->Stop();
  }
  m_idleWorkers.clear();
  m_busyWorkers.clear();
  m_workerCount = 0;
  ++m_shutdownCount;
  m_started = false;
  m_uiCondition.notify_all();  // waiters in WaitForTask see the pool stopped
}

void CThreadPool::RunSelfTest() {
  // Without a started pool no task could be added and no scenario end.
  if (!m_started) return;
  RunSelfTestScenarios(*this);
  StartLoadGenerator(CTestForever::kUnlimitedTasks);
}

std::size_t CThreadPool::RunSelfTestScenario(int number, bool quick) {
  return ondrel::compiler::RunSelfTestScenario(*this, number, quick);
}

void CThreadPool::StartLoadGenerator(unsigned long long taskLimit) {
  CAnnotatedLock<> guard(m_loadGeneratorMutex);
  if (m_loadGenerator == nullptr) m_loadGenerator = std::make_unique<CLoadGenerator>(*this);
  m_loadGenerator->Start(taskLimit);
}

bool CThreadPool::IsLoadGeneratorRunning() {
  CAnnotatedLock<> guard(m_loadGeneratorMutex);
  return m_loadGenerator != nullptr && m_loadGenerator->IsRunning();
}

unsigned long long CThreadPool::GetLoadGeneratorAddedCount() {
  CAnnotatedLock<> guard(m_loadGeneratorMutex);
  return m_loadGenerator == nullptr ? 0 : m_loadGenerator->GetForever().GetAddedCount();
}

bool CThreadPool::IsIdle() {
  Lock lock(*m_mutex);
  return m_queue.empty() && m_busyWorkers.empty() && m_completed.empty();
}

unsigned int CThreadPool::GetWorkerCount() {
  Lock lock(*m_mutex);
  return m_workerCount;
}

int CThreadPool::GetWorkerStartError() {
  Lock lock(*m_mutex);
  return m_workerStartError;
}

unsigned int CThreadPool::GetLoadGeneratorOutstandingCount() {
  CAnnotatedLock<> guard(m_loadGeneratorMutex);
  return m_loadGenerator == nullptr ? 0 : m_loadGenerator->GetForever().GetOutstandingCount();
}

void CThreadPool::StopLoadGenerator() {
  CAnnotatedLock<> guard(m_loadGeneratorMutex);
  if (m_loadGenerator != nullptr) m_loadGenerator->Stop();
}

void CThreadPool::AssertIsPoolLock(const CPoolMutex& poolMutex) const {
  assert(&poolMutex == m_mutex.get());
  static_cast<void>(poolMutex);
}

void CThreadPool::OnWorkerDone(CWorkerThread* worker, CThreadPoolTaskHandle* handle) {
  m_busyWorkers.erase(worker);
  m_idleWorkers.push_back(worker);
  handle->SetState(eTaskCompleted);
  m_completed.push_back(handle);
  RequestUIWork();
}

void CThreadPool::RequestUIWork() {
  if (m_uiWorkPending && !m_uiRequestLost) return;
  if (!m_uiWorkPending) {
    m_uiWorkPending = true;
    m_uiCondition.notify_all();
  }
  m_uiRequestLost = false;
  if (m_uiNotifier == nullptr) return;
  // Called on workers too, where nothing may throw: a notifier out of
  // memory loses the request, and the next request for UI work posts it.
  try {
    m_uiRequestLost = !m_uiNotifier->RequestUIThreadNotify(this, 0, 0);
  } catch (...) {
    m_uiRequestLost = true;
  }
}

void CThreadPool::RunUIWork(double timeoutSeconds) {
  const std::uint32_t startMs = NowMs();
  // Checked under the lock before every step: a step on a pool that a
  // Shutdown stopped meanwhile would make workers that nothing stops.
  while (m_started) {
    RunUIStep();
    if (!m_uiWorkPending) return;
    if (timeoutSeconds != 0.0 && !(timeoutSeconds > SecondsSince(startMs))) return;
  }
}

void CThreadPool::RunUIStep() {
  DeliverCompletions();

  StartWorkers();
  while (m_workerCount > m_desiredWorkerCount) {
    if (m_idleWorkers.empty()) {
      // Busy workers are retired in later steps, once idle; no dispatch now.
      UpdateUIWorkPending();
      return;
    }
    m_idleWorkers.front()->Stop();
    m_idleWorkers.erase(m_idleWorkers.begin());
    --m_workerCount;
  }

  if (!m_idleWorkers.empty() && !m_queue.empty()) DispatchOne();
  UpdateUIWorkPending();
}

void CThreadPool::StartWorkers() {
  if (m_workerCount >= m_desiredWorkerCount) return;
  try {
    // Room for every worker in both lists first: a worker's report then
    // allocates nothing.
    m_idleWorkers.reserve(m_desiredWorkerCount);
    m_busyWorkers.reserve(m_desiredWorkerCount);
    while (m_workerCount < m_desiredWorkerCount) {
      m_idleWorkers.push_back(CWorkerThread::Start(this, m_mutex));
      ++m_workerCount;
    }
  } catch (...) {
    // No thread or no memory for one: go on with the workers there are.
    m_workerStartError = ErrorOfCurrentException();
    m_desiredWorkerCount = m_workerCount == 0 ? 1 : m_workerCount;
  }
}

void CThreadPool::DeliverCompletions() {
  m_delivering.swap(m_completed);
  for (CThreadPoolTaskHandle* handle : m_delivering) {
    try {
      handle->GetTask()->OnUIPostExecute();
      handle->GetStatus()->OnTaskCompleted(handle);
    } catch (...) {
      // A completion call that throws loses only its own remaining calls.
    }
    delete handle;
    --m_handleCount;
  }
  m_delivering.clear();
}

void CThreadPool::DispatchOne() {
  CWorkerThread* worker = m_idleWorkers.front();
  m_idleWorkers.erase(m_idleWorkers.begin());
  m_busyWorkers.insert(worker);
  CThreadPoolTaskHandle* handle = TakeNextQueued();
  handle->SetState(eTaskRunning);
  m_dispatching = handle;
  const unsigned int shutdownCount = m_shutdownCount;

  try {
    // The start calls run without the pool lock; it is held again when
    // they return or throw.
    CPoolUnlock unlocked(*m_mutex);
    handle->GetStatus()->OnTaskStarted(handle);
    handle->GetTask()->OnUIPreExecute();
  } catch (...) {
    m_dispatching = nullptr;
    if (shutdownCount == m_shutdownCount) {
      m_busyWorkers.erase(worker);
      m_idleWorkers.push_back(worker);
    }
    // The task will not run: it completes as aborted, so that its listener
    // hears of it and its handle is freed.
    handle->SetAborted();
    handle->SetState(eTaskCompleted);
    m_completed.push_back(handle);
    m_uiWorkPending = false;
    RequestUIWork();
    throw;
  }
  m_dispatching = nullptr;
  if (shutdownCount != m_shutdownCount) {
    // Shutdown stopped the chosen worker (and aborted the task) meanwhile.
    handle->SetState(eTaskCompleted);
    m_completed.push_back(handle);
    return;
  }
  worker->Assign(handle);
  // Woken with the pool lock released: waking a sleeping thread is most of
  // a dispatch's time, and workers that finish meanwhile need the lock to
  // report. The reference keeps the worker alive should a Shutdown on
  // another thread stop it meanwhile (it then ends without running the
  // task, which that Shutdown has aborted and keeps).
  std::shared_ptr<CWorkerThread> assigned = worker->KeepAlive();
  CPoolUnlock unlocked(*m_mutex);
  assigned->Wake();
  assigned.reset();
}

void CThreadPool::UpdateUIWorkPending() {
  m_uiWorkPending = !m_completed.empty() || (!m_queue.empty() && !m_idleWorkers.empty());
}

CThreadPoolTaskHandle* CThreadPool::TakeNextQueued() {
  auto highest = std::prev(m_queue.end());
  CThreadPoolTaskHandle* handle = highest->second.front();
  highest->second.pop_front();
  if (highest->second.empty()) m_queue.erase(highest);
  return handle;
}

bool CThreadPool::RemoveQueued(CThreadPoolTaskHandle* handle) {
  auto list = m_queue.find(handle->GetPriority());
  if (list == m_queue.end()) return false;
  for (auto it = list->second.begin(); it != list->second.end(); ++it) {
    if (*it == handle) {
      list->second.erase(it);
      if (list->second.empty()) m_queue.erase(list);
      return true;
    }
  }
  return false;
}

}  // namespace compiler
}  // namespace ondrel
