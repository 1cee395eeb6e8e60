#pragma once

// CCacheUpkeepThread: the one background thread on which the manager's
// cache upkeep runs (adding a run's counters, marking files used, pruning),
// so that the UI thread hands the work over and never waits for the file
// system's slow parts. Jobs run one at a time, in the order posted.
//
// Ownership: the manager owns it. Its destructor runs the jobs still queued
// to their end and then ends the thread: a process flushes its counters as
// its manager goes. Post and IsIdle may be called from any thread,
// WaitUntilIdle from any but the upkeep's own (a job would wait for itself).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "locking/annotated_mutex.h"
#include "locking/thread_annotations.h"

namespace ondrel {
namespace compiler {

class CCacheUpkeepThread {
 public:
  CCacheUpkeepThread() = default;
  ~CCacheUpkeepThread();
  CCacheUpkeepThread(const CCacheUpkeepThread&) = delete;
  CCacheUpkeepThread& operator=(const CCacheUpkeepThread&) = delete;

  // Queues the job; the thread starts with the first one.
  void Post(std::function<void()> job) VELMORA_EXCLUDES(m_mutex);
  // Whether every job posted so far has run.
  bool IsIdle() VELMORA_EXCLUDES(m_mutex);
  // Waits until every job posted so far has run, for at most timeout;
  // returns whether they have. Wakes as the last job ends.
  bool WaitUntilIdle(std::chrono::steady_clock::duration timeout) VELMORA_EXCLUDES(m_mutex);

 private:
  void Run() VELMORA_EXCLUDES(m_mutex);

  CAnnotatedMutex<> m_mutex;
  std::condition_variable m_wake;  // a job was posted, or the thread is to end
  std::condition_variable m_idle;  // the last job queued has run
  std::deque<std::function<void()>> m_jobs VELMORA_GUARDED_BY(m_mutex);
  bool m_busy VELMORA_GUARDED_BY(m_mutex) = false;  // a job runs now
  bool m_ending VELMORA_GUARDED_BY(m_mutex) = false;
  // Started by the first Post; joined by the destructor.
  std::thread m_thread VELMORA_GUARDED_BY(m_mutex);
};

}  // namespace compiler
}  // namespace ondrel
