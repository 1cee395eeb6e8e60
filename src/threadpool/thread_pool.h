#pragma once

// CThreadPool: the "ThreadPool" service. A queue of tasks ordered by
// priority, handed one at a time to worker threads (CWorkerThread). The start
// and completion calls of a task run in UI steps, on whichever thread drives
// the pool: the host's UI thread when the "UINotification" service calls
// OnUIThreadNotify, or any thread inside WaitForTask, ProcessUIWork or
// Shutdown. Workers only run OnExecute and report back.
//
// Ownership: the pool makes and deletes the task handles; tasks and listeners
// belong to the caller of AddTask. Workers are freed when their thread ends
// (or, after that, when a dispatch that woke them lets go). The host destroys
// the pool through any of its bases.
//
// Threads: every operation may be called from any thread (in practice the UI
// thread). Code the pool calls with its lock held (OnUIPostExecute,
// OnTaskCompleted, OnAbort) must not call back into the pool.
//
// Lock order: m_loadGeneratorMutex, then the pool lock (*m_mutex), then a
// worker's own lock. What each lock guards is annotated for clang's
// thread-safety analysis. A notifier that tells the pool of its end takes its
// own observer lock before the pool lock.
//
// The notifier ("UINotification") may be destroyed before the pool: when it
// offers IUIThreadNotifierLifetime, it tells the pool, which from then on
// posts no requests (UI work then runs only in WaitForTask, ProcessUIWork
// and Shutdown).
//
// Running out of memory or threads: a worker that cannot be started leaves
// the pool with the workers it has (GetWorkerStartError says why), and what
// a worker does when it reports a task (OnWorkerDone) allocates nothing, so
// it cannot fail: the lists it fills keep room for every worker and every
// handle. A notifier request that cannot be posted is posted again with the
// next request for UI work.

#include <atomic>
#include <boost/container/flat_set.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "framework/thread_pool.h"
#include "framework/thread_pool_self_test.h"
#include "host/kesh_base.h"
#include "host/ui_notifier.h"
#include "locking/annotated_mutex.h"
#include "locking/thread_annotations.h"
#include "threadpool/pool_lock.h"

namespace ondrel {
namespace compiler {

class CLoadGenerator;
class CThreadPoolTaskHandle;
class CWorkerThread;

class CThreadPool final : public kesh::fwk::IThreadPool,
                          public kesh::fwk::IThreadPoolSelfTest,
                          public kesh::threading::IUIThreadNotifyResponse,
                          public kesh::IDestroy,
                          public kesh::IBase {
 public:
  CThreadPool();
  // Stops the self-test's load generator, shuts the pool down (3.0 s limit)
  // if it is started, withdraws its pending notifier requests (when the
  // notifier still exists) and frees the handles it still holds (their
  // completions can no longer be delivered).
  ~CThreadPool() override;

  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // kesh::fwk::IThreadPool
  void Initialize(unsigned int threadCount) override;
  void Shutdown(double timeoutSeconds) override;
  void RunSelfTest() override;
  void SetThreadCount(unsigned int threadCount) override;
  kesh::fwk::IThreadPoolTaskHandle* AddTask(kesh::fwk::IThreadPoolTask* task, unsigned int priority,
                                            kesh::fwk::IThreadPoolTaskStatus* status) override;
  bool SetTaskPriority(kesh::fwk::IThreadPoolTaskHandle* handle, unsigned int priority) override;
  void AbortTask(kesh::fwk::IThreadPoolTaskHandle* handle) override;
  void WaitForTask(kesh::fwk::IThreadPoolTaskHandle* handle) override;
  void ProcessUIWork(double timeoutSeconds) override;
  bool IsIdle() override;
  unsigned int GetWorkerCount() override;
  int GetWorkerStartError() override;

  // kesh::fwk::IThreadPoolSelfTest
  std::size_t RunSelfTestScenario(int number, bool quick) override;

  // kesh::threading::IUIThreadNotifyResponse: the host's call back on its UI
  // thread. Runs UI steps for about 0.1 s and asks again if work is left.
  void OnUIThreadNotify() override;

  // kesh::IBase
  const char* GetClsName() override;

  // The self-test's background load (RunSelfTest starts it without limit):
  // a thread that adds small random tasks every 10 ms, at most taskLimit of
  // them. It ends when the pool shuts down or is destroyed; starting it again
  // ends the previous run first.
  void StartLoadGenerator(unsigned long long taskLimit);
  bool IsLoadGeneratorRunning();
  // Tasks of the load generator added so far, and those not completed yet.
  unsigned long long GetLoadGeneratorAddedCount();
  unsigned int GetLoadGeneratorOutstandingCount();

  // Called by a worker whose OnExecute has returned, with the pool lock and
  // then the worker's own lock held, and only if the worker was not stopped:
  // the worker becomes idle and the handle completed.
  void OnWorkerDone(CWorkerThread* worker, CThreadPoolTaskHandle* handle)
      VELMORA_REQUIRES(*m_mutex);
  // For a worker that holds poolMutex, the lock block it shares with the
  // pool: tells the analysis that the pool lock is held (the worker cannot
  // name it as the pool's). Checks in debug builds that it is the pool's.
  void AssertIsPoolLock(const CPoolMutex& poolMutex) const VELMORA_ASSERT_CAPABILITY(*m_mutex);

 private:
  using Lock = CPoolLock;

  // All with the pool lock held. A UI step gives the lock up while it
  // starts a task, and holds it again when it returns.
  void RequestUIWork() VELMORA_REQUIRES(*m_mutex);
  void RunUIStep() VELMORA_REQUIRES(*m_mutex);
  void RunUIWork(double timeoutSeconds) VELMORA_REQUIRES(*m_mutex);
  // Starts workers up to m_desiredWorkerCount; on the first that cannot be
  // started, lowers m_desiredWorkerCount to the workers there are (at least
  // 1, so that a pool without workers tries again in its next step).
  void StartWorkers() VELMORA_REQUIRES(*m_mutex);
  void AbortLocked(CThreadPoolTaskHandle* handle) VELMORA_REQUIRES(*m_mutex);
  void DeliverCompletions() VELMORA_REQUIRES(*m_mutex);
  void DispatchOne() VELMORA_REQUIRES(*m_mutex);
  void UpdateUIWorkPending() VELMORA_REQUIRES(*m_mutex);
  CThreadPoolTaskHandle* TakeNextQueued() VELMORA_REQUIRES(*m_mutex);
  bool RemoveQueued(CThreadPoolTaskHandle* handle) VELMORA_REQUIRES(*m_mutex);

  void StopLoadGenerator();

  // Hears when the notifier is destroyed before the pool (the host destroys
  // its services in any order), so that the pool stops calling it.
  class CNotifierWatch final : public kesh::threading::IUIThreadNotifierObserver {
   public:
    explicit CNotifierWatch(CThreadPool& pool) : m_pool(pool) {}
    void OnUIThreadNotifierDestroyed(kesh::threading::IUIThreadNotifier* notifier) override;

   private:
    CThreadPool& m_pool;
  };

  // The pool lock. Shared with every worker, so that a worker finishing a
  // task can take it even after the pool is gone (see worker_thread.h).
  const std::shared_ptr<CPoolMutex> m_mutex;

  // Guarded by *m_mutex.
  std::map<unsigned int, std::deque<CThreadPoolTaskHandle*>> m_queue
      VELMORA_GUARDED_BY(*m_mutex);  // no empty lists
  // Completions not yet delivered, and a UI step's batch (kept for its
  // capacity). Both hold room for every live handle (m_handleCount), so
  // that a task completes without allocating.
  std::vector<CThreadPoolTaskHandle*> m_completed VELMORA_GUARDED_BY(*m_mutex);
  std::vector<CThreadPoolTaskHandle*> m_delivering VELMORA_GUARDED_BY(*m_mutex);
  std::size_t m_handleCount VELMORA_GUARDED_BY(*m_mutex) = 0;  // handles made and not yet deleted
  // First in, first out; holds room for every live worker.
  std::vector<CWorkerThread*> m_idleWorkers VELMORA_GUARDED_BY(*m_mutex);
  // A sorted vector, reserved for every live worker: dispatches and reports
  // insert and erase without allocating.
  boost::container::flat_set<CWorkerThread*> m_busyWorkers VELMORA_GUARDED_BY(*m_mutex);
  // Not owned; may stay null.
  kesh::threading::IUIThreadNotifier* m_uiNotifier VELMORA_GUARDED_BY(*m_mutex) = nullptr;
  // The notifier m_notifierWatch is registered with, if it offers that;
  // cleared when that notifier is destroyed.
  kesh::threading::IUIThreadNotifierLifetime* m_watchedNotifier VELMORA_GUARDED_BY(*m_mutex) =
      nullptr;
  // A notification is outstanding or UI work is waiting.
  bool m_uiWorkPending VELMORA_GUARDED_BY(*m_mutex) = false;
  // The notifier could not take the last request: the next RequestUIWork
  // posts one even though m_uiWorkPending is set.
  bool m_uiRequestLost VELMORA_GUARDED_BY(*m_mutex) = false;
  // Notified (all waiters) when m_uiWorkPending turns true, and when Shutdown
  // ends; waited on by WaitForTask and Shutdown.
  std::condition_variable_any m_uiCondition;
  // Written under *m_mutex; read without it by the operations' first check.
  std::atomic<bool> m_started{false};
  unsigned int m_workerCount VELMORA_GUARDED_BY(*m_mutex) = 0;  // idle plus busy
  unsigned int m_desiredWorkerCount VELMORA_GUARDED_BY(*m_mutex) = 1;
  // errno of the last failed worker start; 0 for none.
  int m_workerStartError VELMORA_GUARDED_BY(*m_mutex) = 0;
  // The task a UI step is starting while it has released the lock; Shutdown
  // aborts it like a running one.
  CThreadPoolTaskHandle* m_dispatching VELMORA_GUARDED_BY(*m_mutex) = nullptr;
  // Bumped by every Shutdown, so that a dispatch that released the lock can
  // tell that its worker was stopped meanwhile.
  unsigned int m_shutdownCount VELMORA_GUARDED_BY(*m_mutex) = 0;
  // Handles of tasks whose worker Shutdown stopped while they ran: they are
  // never reported, and are freed with the pool.
  std::vector<CThreadPoolTaskHandle*> m_abandoned VELMORA_GUARDED_BY(*m_mutex);

  CNotifierWatch m_notifierWatch{*this};

  CAnnotatedMutex<> m_loadGeneratorMutex;  // taken before *m_mutex
  // The self-test's background load.
  std::unique_ptr<CLoadGenerator> m_loadGenerator VELMORA_GUARDED_BY(m_loadGeneratorMutex);
};

}  // namespace compiler
}  // namespace ondrel
