#pragma once

// CWorkerThread: one thread of a CThreadPool, running one task's OnExecute at
// a time. Created by the pool's UI step only (Start); its thread holds it,
// and nobody joins the thread. The pool tells it what to do with Assign and
// Stop, both called with the pool lock held (the pool lock is always taken
// before a worker's own lock), and wakes it for an assigned task with Wake,
// which needs no lock.
//
// Lifetime: the worker is shared, owned by its thread and by whoever holds a
// reference from KeepAlive. The thread drops its reference when it ends; the
// last reference frees the worker. A dispatch takes a reference under the
// pool lock, so that the worker it wakes after releasing the lock is still
// there even if a Shutdown on another thread stopped it meanwhile.
//
// Finishing a task races with Shutdown and with the pool's destruction. The
// worker settles it like this: the pool's lock lives in a shared block that
// the worker holds too, so it stays alive whatever happens to the pool. After
// OnExecute the worker takes the pool lock, then its own lock, and looks at
// m_stop. Stopping a worker and destroying the pool both need the pool lock,
// so if m_stop is clear at that moment the pool is alive and still counts the
// worker as busy: the worker reports (CThreadPool::OnWorkerDone) under both
// locks. If m_stop is set the pool has forgotten the worker and may be gone:
// the worker touches nothing of it and ends. Shutdown holds the pool lock and
// takes a busy worker's lock to stop it, the same order, so the two cannot
// deadlock.

#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <functional>
#include <memory>

#include "locking/annotated_mutex.h"
#include "locking/thread_annotations.h"
#include "threadpool/pool_lock.h"

namespace ondrel {
namespace compiler {

class CThreadPool;
class CThreadPoolTaskHandle;

// Test seam: when set, a worker's constructor calls hook before it starts
// the thread, so that a hook that throws stands for a start that fails. Set
// and clear it only while no pool starts workers; an empty function clears it.
void SetWorkerStartHookForTesting(std::function<void()> hook);

class CWorkerThread : public std::enable_shared_from_this<CWorkerThread> {
 public:
  // Makes a worker and starts its thread at once, idle; the pool lock must be
  // held. poolMutex is the pool lock, shared with the pool. Throws
  // boost::thread_resource_error if no thread can be made (std::bad_alloc
  // without memory for it); nothing is left of it then.
  static CWorkerThread* Start(CThreadPool* pool, std::shared_ptr<CPoolMutex> poolMutex);

  // Only Start can name the key (std::make_shared needs the constructor).
  class CStartKey {
    friend class CWorkerThread;
    CStartKey() = default;
  };
  CWorkerThread(CStartKey, CThreadPool* pool, std::shared_ptr<CPoolMutex> poolMutex);
  ~CWorkerThread();

  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Pool lock held; only for an idle worker. Gives it the task; Wake then
  // starts it.
  void Assign(CThreadPoolTaskHandle* handle) VELMORA_EXCLUDES(m_mutex);
  // Any lock or none. Wakes the worker to look at its task (or its stop).
  void Wake();
  // Pool lock held, while the pool knows the worker: a reference that keeps
  // it alive after the pool has let go of it. Allocates nothing.
  std::shared_ptr<CWorkerThread> KeepAlive();
  // Pool lock held. Asks the worker to end: at once when idle, after its
  // current OnExecute (without reporting it) when busy.
  void Stop() VELMORA_EXCLUDES(m_mutex);
  // Pool lock held: the task assigned and not yet reported; null while idle.
  CThreadPoolTaskHandle* GetCurrentTask() VELMORA_EXCLUDES(m_mutex);

 private:
  static void ThreadEntry(std::shared_ptr<CWorkerThread> worker);
  void Run() VELMORA_EXCLUDES(m_mutex);

  std::unique_ptr<boost::thread> m_thread;  // never joined; detached when its run ends
  CThreadPool* const m_pool;                // not owned; touched only while not stopped
  const std::shared_ptr<CPoolMutex> m_poolMutex;

  CAnnotatedMutex<> m_mutex;                        // the worker lock
  bool m_stop VELMORA_GUARDED_BY(m_mutex) = false;  // never cleared
  // Written only while the pool lock is held too, while the pool knows the
  // worker.
  CThreadPoolTaskHandle* m_currentTask VELMORA_GUARDED_BY(m_mutex) = nullptr;
  // A task was assigned or a stop requested; waited on with m_mutex.
  std::condition_variable m_condition;
};

}  // namespace compiler
}  // namespace ondrel
