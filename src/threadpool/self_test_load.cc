/*
 * Keeps a pool busy with small random tasks from a background thread until a limit or a stop
 * request ends the run. Run reserves a place in the outstanding count, registers the task and
 * hands it to the pool; OnTaskCompleted later undoes both entries. CLoadGenerator wraps this in a
 * thread whose start and stop go through the same stop flag.
 */
#include "threadpool/self_test_load.h"

#include <chrono>
#include <cstdlib>

#include "threadpool/self_test_task.h"

namespace ondrel {
namespace compiler {

namespace {
constexpr unsigned int kLoadThreadCount = 8;
constexpr unsigned int kPauseMs = 10;
}  // namespace

CTestForever::CTestForever(kesh::fwk::IThreadPool* pool) : m_pool(pool) {}

CTestForever::~CTestForever() {
  for (CTestTask* task : m_outstandingTasks) {
    if (!task->IsExecuting()) delete task;
  }
}

void CTestForever::OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle* handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  kesh::fwk::IThreadPoolTask* task = handle->GetTask();
  // The cast holds because Run, which names this object as listener, adds nothing but CTestTask
  // objects.
  m_outstandingTasks.erase(static_cast<CTestTask*>(task));
  DestroyTask(task);
  --m_outstandingCount;
}

void CTestForever::Run(unsigned long long taskLimit) {
  m_pool->SetThreadCount(kLoadThreadCount);
  for (unsigned long long added = 0; added < taskLimit;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // This wait is both the pacing and the stop check: it gives false after 10 ms without a
      // request, and true as soon as one is seen, before another task is made.
      if (m_stopCondition.wait_for(lock, std::chrono::milliseconds(kPauseMs),
                                   [this] { return m_stopRequested; })) {
        return;
      }
      // At the ceiling the loop pauses again without advancing `added`, so waiting for room uses
      // up none of taskLimit.
      if (m_outstandingCount >= kMaxOutstanding) continue;
      ++m_outstandingCount;
    }
    // Added without m_mutex: the pool calls OnTaskCompleted with its own lock
    // held, so holding m_mutex into the pool would invert the lock order.
    const int stepCount = std::rand() % 5;
    const unsigned int priority = static_cast<unsigned int>(std::rand() % 10);
    auto* task = new CTestTask(0, stepCount);
    {
      // Entered before the pool can complete it.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outstandingTasks.insert(task);
      ++m_addedCount;
    }
    // On refusal the reservation and both records are rolled back. The attempt still counts
    // towards taskLimit, so a bounded run ends even if every task is refused.
    if (m_pool->AddTask(task, priority, this) == nullptr) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outstandingTasks.erase(task);
      delete task;
      --m_outstandingCount;
      --m_addedCount;
    }
    ++added;
  }
}

void CTestForever::RequestStop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stopRequested = true;
  m_stopCondition.notify_all();
}

void CTestForever::ClearStop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stopRequested = false;
}

unsigned int CTestForever::GetOutstandingCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_outstandingCount;
}

unsigned long long CTestForever::GetAddedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_addedCount;
}

CLoadGenerator::CLoadGenerator(kesh::fwk::IThreadPool& pool) : m_forever(&pool) {}

// The thread runs on m_forever, so it must be joined before the members are destroyed.
CLoadGenerator::~CLoadGenerator() { Stop(); }

void CLoadGenerator::Start(unsigned long long taskLimit) {
  Stop();
  // Must come after Stop, which leaves the stop flag set when it ended a run; the new Run would
  // otherwise return at its first pause.
  m_forever.ClearStop();
  m_thread = std::make_unique<boost::thread>([this, taskLimit] { m_forever.Run(taskLimit); });
}

void CLoadGenerator::Stop() {
  if (m_thread == nullptr) return;
  // Requested before the join, since an unlimited run would otherwise keep the join waiting.
  m_forever.RequestStop();
  m_thread->join();
  m_thread.reset();
}

}  // namespace compiler
}  // namespace ondrel
