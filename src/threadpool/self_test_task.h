#pragma once

// CTestTask: the task of the pool's self-test. It sleeps for a number of
// steps on its worker and records which of its calls have run. Destroyed
// through kesh::IDestroy by its listener (see DestroyTask).
//
// Threads: OnUIPreExecute and OnUIPostExecute run in the pool's UI steps,
// OnExecute on a worker, OnAbort on the aborting thread. The abort flag is
// atomic because OnExecute polls it while OnAbort sets it; the execution
// flags are atomic so that an owner can tell a task still inside OnExecute
// on a stopped worker. The pool orders the rest (a UI step reads them only
// after the worker's report).

#include <atomic>

#include "framework/thread_pool.h"
#include "host/kesh_base.h"

namespace ondrel {
namespace compiler {

class CTestTask final : public kesh::fwk::IThreadPoolTask, public kesh::IDestroy {
 public:
  CTestTask(int stepSleepMs, int stepCount);

  // Sleeps m_stepSleepMs / 100 ms.
  void OnUIPreExecute() override;
  // Up to m_stepCount steps of m_stepSleepMs ms; stops before a step once
  // aborted.
  void OnExecute() override;
  void OnUIPostExecute() override;
  void OnAbort() override;

  bool IsPreExecuted() const { return m_preExecuted; }
  bool IsExecuted() const { return m_executed.load(); }
  // OnExecute has begun and not yet returned.
  bool IsExecuting() const { return m_executed.load() && !m_executeReturned.load(); }
  bool IsPostExecuted() const { return m_postExecuted; }
  bool IsAbortRequested() const { return m_abortRequested.load(); }
  // Steps of OnExecute that began.
  int GetStepsRun() const { return m_stepsRun; }

 private:
  const int m_stepSleepMs;
  const int m_stepCount;
  bool m_preExecuted = false;
  std::atomic<bool> m_executed{false};
  std::atomic<bool> m_executeReturned{false};
  bool m_postExecuted = false;
  std::atomic<bool> m_abortRequested{false};
  int m_stepsRun = 0;
};

// Destroys a task given up by the pool: through kesh::IDestroy if it is one,
// else by Release if it is reference counted; then nulls the pointer. A null
// pointer is left alone.
void DestroyTask(kesh::fwk::IThreadPoolTask*& task);

}  // namespace compiler
}  // namespace ondrel
