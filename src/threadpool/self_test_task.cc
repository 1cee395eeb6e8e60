/*
 * Simulates work by sleeping in abortable steps while flags record progress, and frees tasks
 * through whichever ownership interface they offer.
 */
#include "threadpool/self_test_task.h"

#include <chrono>
#include <thread>

namespace ondrel {
namespace compiler {

namespace {
void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}  // namespace

CTestTask::CTestTask(int stepSleepMs, int stepCount)
    : m_stepSleepMs(stepSleepMs), m_stepCount(stepCount) {}

void CTestTask::OnUIPreExecute() {
  m_preExecuted = true;
  // Integer division: a 250 ms step pauses 2 ms here, one under 100 ms not at all.
  SleepMs(m_stepSleepMs / 100);
}

void CTestTask::OnExecute() {
  m_executed = true;
  for (int step = 0; step < m_stepCount; ++step) {
    // Polled only between sleeps, so an abort may wait out one full step.
    if (m_abortRequested.load()) break;
    ++m_stepsRun;
    SleepMs(m_stepSleepMs);
  }
  m_executeReturned = true;
}

void CTestTask::OnUIPostExecute() {
  SleepMs(m_stepSleepMs / 100);
  m_postExecuted = true;
}

void CTestTask::OnAbort() { m_abortRequested.store(true); }

void DestroyTask(kesh::fwk::IThreadPoolTask*& task) {
  if (task == nullptr) return;
  // A sideways cast between separate bases of the task object, which static_cast cannot make.
  if (auto* destroy = dynamic_cast<kesh::IDestroy*>(task)) {
    delete destroy;
  } else if (auto* counted = dynamic_cast<kesh::IRefCount*>(task)) {
    counted->Release();
  }
  task = nullptr;
}

}  // namespace compiler
}  // namespace ondrel
