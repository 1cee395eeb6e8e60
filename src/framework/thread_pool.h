#pragma once

// The "ThreadPool" service: a priority queue of tasks run on worker threads,
// whose start and completion steps run in UI steps on the thread that drives
// the pool (the host's UI thread, or a thread waiting in the pool).

#include "framework/export.h"

namespace kesh {
namespace fwk {

// A unit of work. The pool never owns a task: the caller of AddTask does.
class VELMORA_EXPORT IThreadPoolTask {
 public:
  virtual ~IThreadPoolTask() = default;
  virtual void OnUIPreExecute() = 0;   // UI step, pool lock released
  virtual void OnExecute() = 0;        // worker thread; must not throw
  virtual void OnUIPostExecute() = 0;  // UI step, pool lock held
  virtual void OnAbort() = 0;          // the aborting thread, pool lock held
};

// The pool's record of one queued task. Made and deleted by the pool: it may
// be used until the listener's OnTaskCompleted for it returns.
class VELMORA_EXPORT IThreadPoolTaskHandle {
 public:
  virtual ~IThreadPoolTaskHandle() = default;
  virtual bool IsAborted() = 0;
  virtual bool IsQueued() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsCompleted() = 0;
  virtual unsigned int GetPriority() = 0;
  virtual IThreadPoolTask* GetTask() = 0;
};

// The listener of a task: told when it starts and when it has completed.
class VELMORA_EXPORT IThreadPoolTaskStatus {
 public:
  virtual ~IThreadPoolTaskStatus() = default;
  virtual void OnTaskStarted(IThreadPoolTaskHandle* /*task*/) {}
  virtual void OnTaskCompleted(IThreadPoolTaskHandle* task) = 0;
};

class VELMORA_EXPORT IThreadPool {
 public:
  virtual ~IThreadPool() = default;
  virtual void Initialize(unsigned int threadCount) = 0;
  virtual void Shutdown(double timeoutSeconds) = 0;
  virtual void RunSelfTest() = 0;
  virtual void SetThreadCount(unsigned int threadCount) = 0;
  virtual IThreadPoolTaskHandle* AddTask(IThreadPoolTask* task, unsigned int priority,
                                         IThreadPoolTaskStatus* status) = 0;
  virtual bool SetTaskPriority(IThreadPoolTaskHandle* handle, unsigned int priority) = 0;
  virtual void AbortTask(IThreadPoolTaskHandle* handle) = 0;
  virtual void WaitForTask(IThreadPoolTaskHandle* handle) = 0;
  virtual void ProcessUIWork(double timeoutSeconds) = 0;
  // Whether nothing is queued, running or waiting for its completion to be
  // delivered; a host drains the pool with it before shutting down. Any
  // thread; the answer may be stale as soon as it is given.
  virtual bool IsIdle() = 0;
  // The workers the pool has now, idle and busy. A worker that cannot be
  // started (no thread or no memory for it) is not retried: the pool goes
  // on with the workers it has, until the next SetThreadCount asks again.
  // Any thread.
  virtual unsigned int GetWorkerCount() = 0;
  // Why the last worker start since Initialize failed, as an errno value
  // (EAGAIN: no thread; ENOMEM: no memory); 0 when none failed. Any thread.
  virtual int GetWorkerStartError() = 0;
};

}  // namespace fwk
}  // namespace kesh
