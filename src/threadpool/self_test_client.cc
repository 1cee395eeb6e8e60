/*
 * Adds test tasks to a pool and keeps a book of them until they complete. AddTestTask enters each
 * accepted handle in the outstanding set, and OnTaskCompleted takes it out and stores an outcome,
 * which is how WaitForAll sees progress. Reset clears the records but not the outstanding handles,
 * so it belongs after a finished wait.
 */
#include "threadpool/self_test_client.h"

#include <stdexcept>

#include "threadpool/self_test_task.h"

namespace ondrel {
namespace compiler {

CTestClient::CTestClient(kesh::fwk::IThreadPool* pool) : m_pool(pool) {}

void CTestClient::OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle* handle) {
  m_outstandingHandles.erase(handle);
  kesh::fwk::IThreadPoolTask* task = handle->GetTask();
  STestTaskOutcome outcome;
  outcome.m_priority = handle->GetPriority();
  outcome.m_aborted = handle->IsAborted();
  // The flags are copied out before DestroyTask, since the task can't be read afterwards. A task
  // of another type keeps the defaults: no step flags set and 0 steps run.
  if (const auto* testTask = dynamic_cast<const CTestTask*>(task)) {
    outcome.m_preExecuted = testTask->IsPreExecuted();
    outcome.m_executed = testTask->IsExecuted();
    outcome.m_postExecuted = testTask->IsPostExecuted();
    outcome.m_stepsRun = testTask->GetStepsRun();
  }
  m_outcomes.push_back(outcome);
  DestroyTask(task);
  if (m_recordPriorities) m_completedPriorities.push_back(outcome.m_priority);
}

void CTestClient::Reset(unsigned int threadCount) {
  m_pool->SetThreadCount(threadCount);
  m_recordPriorities = false;
  m_completedPriorities.clear();
  m_outcomes.clear();
}

kesh::fwk::IThreadPoolTaskHandle* CTestClient::AddTestTask(int stepCount, int stepSleepMs,
                                                           unsigned int priority) {
  auto* task = new CTestTask(stepSleepMs, stepCount);
  kesh::fwk::IThreadPoolTaskHandle* handle = m_pool->AddTask(task, priority, this);
  // A null handle means no completion will come for this task, so it is freed here before the
  // throw.
  if (handle == nullptr) {
    delete task;
    throw std::runtime_error("the thread pool refused a self-test task (is it started?)");
  }
  m_outstandingHandles.insert(handle);
  return handle;
}

void CTestClient::AbortFirstOutstanding() {
  // The aborted handle stays in the set until its completion is delivered, so a wait must still
  // follow.
  if (!m_outstandingHandles.empty()) m_pool->AbortTask(*m_outstandingHandles.begin());
}

void CTestClient::WaitForAll() {
  while (!m_outstandingHandles.empty()) {
    // Read afresh on each pass, because completions delivered inside WaitForTask erase entries
    // from this set.
    kesh::fwk::IThreadPoolTaskHandle* first = *m_outstandingHandles.begin();
    m_pool->WaitForTask(first);
    // WaitForTask delivers the completion unless the pool was shut down.
    if (m_outstandingHandles.count(first) != 0) {
      throw std::runtime_error("the thread pool stopped before a self-test task completed");
    }
  }
}

}  // namespace compiler
}  // namespace ondrel
