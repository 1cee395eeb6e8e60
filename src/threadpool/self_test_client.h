#pragma once

// CTestClient: the listener of every task of the self-test's scenarios. It
// keeps the handles it added until their completion, destroys each task when
// it completes and records what the task went through.
//
// Threads: not locked. Used by the thread that runs the scenarios, which
// also drives the pool's UI steps (ProcessUIWork, WaitForTask), where
// OnTaskCompleted runs. No other thread may drive the pool meanwhile.

#include <set>
#include <vector>

#include "framework/thread_pool.h"

namespace ondrel {
namespace compiler {

// What a completed self-test task went through.
struct STestTaskOutcome {
  unsigned int m_priority = 0;
  bool m_aborted = false;
  bool m_preExecuted = false;
  bool m_executed = false;
  bool m_postExecuted = false;
  int m_stepsRun = 0;
};

class CTestClient final : public kesh::fwk::IThreadPoolTaskStatus {
 public:
  explicit CTestClient(kesh::fwk::IThreadPool* pool);

  // Forgets the handle, destroys its task and records its outcome (and its
  // priority when recording is on).
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle* handle) override;

  // Sets the pool's thread count, turns recording off and clears what was
  // recorded.
  void Reset(unsigned int threadCount);
  void SetRecordPriorities(bool record) { m_recordPriorities = record; }
  // Adds a CTestTask of stepCount steps of stepSleepMs ms with this client
  // as listener. Throws std::runtime_error if the pool refuses it.
  kesh::fwk::IThreadPoolTaskHandle* AddTestTask(int stepCount, int stepSleepMs,
                                                unsigned int priority = 0);
  // Aborts the outstanding handle with the lowest address, if any.
  void AbortFirstOutstanding();
  // Waits for the outstanding handles, lowest address first, until none is
  // left. Throws std::runtime_error if the pool stops before.
  void WaitForAll();

  kesh::fwk::IThreadPool* GetPool() const { return m_pool; }
  const std::set<kesh::fwk::IThreadPoolTaskHandle*>& GetOutstandingHandles() const {
    return m_outstandingHandles;
  }
  const std::vector<unsigned int>& GetCompletedPriorities() const { return m_completedPriorities; }
  // Every completion since the last Reset, in completion order.
  const std::vector<STestTaskOutcome>& GetOutcomes() const { return m_outcomes; }

 private:
  kesh::fwk::IThreadPool* const m_pool;  // not owned
  std::set<kesh::fwk::IThreadPoolTaskHandle*> m_outstandingHandles;
  bool m_recordPriorities = false;
  std::vector<unsigned int> m_completedPriorities;
  std::vector<STestTaskOutcome> m_outcomes;
};

}  // namespace compiler
}  // namespace ondrel
