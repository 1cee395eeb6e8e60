#pragma once

// CThreadPoolTaskHandle: the pool's record of one task given to AddTask.
// Made and deleted by the pool (CThreadPool); the task and the listener it
// names belong to the caller of AddTask and are never deleted with it.
//
// The state, the aborted flag and the priority are written only under the
// pool lock; the queries read them without a lock, from any thread, so they
// are atomic words.

#include <atomic>

#include "framework/thread_pool.h"

namespace ondrel {
namespace compiler {

enum ETaskState : unsigned int {
  eTaskQueued = 0,
  eTaskRunning = 1,
  eTaskCompleted = 2,
};

class CThreadPoolTaskHandle final : public kesh::fwk::IThreadPoolTaskHandle {
 public:
  CThreadPoolTaskHandle(kesh::fwk::IThreadPoolTask* task, unsigned int priority,
                        kesh::fwk::IThreadPoolTaskStatus* status);

  bool IsAborted() override;
  bool IsQueued() override;
  bool IsRunning() override;
  bool IsCompleted() override;
  unsigned int GetPriority() override;
  kesh::fwk::IThreadPoolTask* GetTask() override;

  kesh::fwk::IThreadPoolTaskStatus* GetStatus() const { return m_status; }

  // Pool lock held by the caller.
  void SetState(ETaskState state) { m_state.store(state); }
  void SetAborted() { m_aborted.store(true); }
  void SetPriority(unsigned int priority) { m_priority.store(priority); }

 private:
  std::atomic<ETaskState> m_state{eTaskQueued};
  std::atomic<bool> m_aborted{false};  // set once, never cleared
  kesh::fwk::IThreadPoolTask* const m_task;
  std::atomic<unsigned int> m_priority;  // the priority it is (or was last) queued under
  kesh::fwk::IThreadPoolTaskStatus* const m_status;
};

}  // namespace compiler
}  // namespace ondrel
