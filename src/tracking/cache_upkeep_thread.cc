#include "tracking/cache_upkeep_thread.h"

#include <exception>
#include <utility>

namespace ondrel {
namespace compiler {

CCacheUpkeepThread::~CCacheUpkeepThread() {
  {
    CAnnotatedLock<> lock(m_mutex);
    m_ending = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void CCacheUpkeepThread::Post(std::function<void()> job) {
  {
    CAnnotatedLock<> lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  m_wake.notify_one();
}

bool CCacheUpkeepThread::IsIdle() {
  CAnnotatedLock<> lock(m_mutex);
  return m_jobs.empty() && !m_busy;
}

bool CCacheUpkeepThread::WaitUntilIdle(std::chrono::steady_clock::duration timeout) {
  CAnnotatedLock<> lock(m_mutex);
  return m_idle.wait_for(lock.ForWait(), timeout,
                         [this]() VELMORA_REQUIRES(m_mutex) { return m_jobs.empty() && !m_busy; });
}

void CCacheUpkeepThread::Run() {
  CAnnotatedLock<> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock.ForWait(),
                [this]() VELMORA_REQUIRES(m_mutex) { return m_ending || !m_jobs.empty(); });
    if (m_jobs.empty()) return;  // ending, and everything has run
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_busy = true;
    lock.Unlock();
    try {
      job();
    } catch (const std::exception&) {
      // Out of memory part way: the job's work is dropped (its run's
      // counters are lost), the next job still runs.
    }
    lock.Lock();
    m_busy = false;
    if (m_jobs.empty()) m_idle.notify_all();
  }
}

}  // namespace compiler
}  // namespace ondrel
