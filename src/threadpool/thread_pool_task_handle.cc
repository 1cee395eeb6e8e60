/*
 * Answers where one pool task stands by plain atomic loads. The aborted flag is kept apart from
 * the state, so an abort hides queued and running but not completed.
 */
#include "threadpool/thread_pool_task_handle.h"

namespace ondrel {
namespace compiler {

CThreadPoolTaskHandle::CThreadPoolTaskHandle(kesh::fwk::IThreadPoolTask* task,
                                             unsigned int priority,
                                             kesh::fwk::IThreadPoolTaskStatus* status)
    : m_task(task), m_priority(priority), m_status(status) {}

bool CThreadPoolTaskHandle::IsAborted() { return m_aborted.load(); }

// Two separate loads, not one snapshot. An aborted task answers false here even while its state is
// still eTaskQueued.
bool CThreadPoolTaskHandle::IsQueued() { return !IsAborted() && m_state.load() == eTaskQueued; }

bool CThreadPoolTaskHandle::IsRunning() { return !IsAborted() && m_state.load() == eTaskRunning; }

bool CThreadPoolTaskHandle::IsCompleted() { return m_state.load() == eTaskCompleted; }

unsigned int CThreadPoolTaskHandle::GetPriority() { return m_priority.load(); }

kesh::fwk::IThreadPoolTask* CThreadPoolTaskHandle::GetTask() { return m_task; }

}  // namespace compiler
}  // namespace ondrel
