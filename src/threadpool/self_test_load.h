#pragma once

// The self-test's background load: CTestForever feeds a pool with small
// random tasks and is their listener; CLoadGenerator runs it on a thread of
// its own. The pool owns its generator and stops it (joining the thread)
// when it shuts down or is destroyed, so the generator never calls a pool
// that has stopped. The CTestForever object lives as long as the generator,
// because tasks it added may still complete after its thread has ended.
//
// Threads: CTestForever::Run runs on the generator's thread; its
// OnTaskCompleted runs in the pool's UI steps, on any thread. Both change
// the outstanding count under m_mutex. CLoadGenerator's Start and Stop are
// called by the pool (not concurrently; the pool serialises them).

#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "framework/thread_pool.h"
#include "threadpool/self_test_task.h"

namespace ondrel {
namespace compiler {

class CTestForever final : public kesh::fwk::IThreadPoolTaskStatus {
 public:
  static constexpr unsigned long long kUnlimitedTasks =
      std::numeric_limits<unsigned long long>::max();
  static constexpr unsigned int kMaxOutstanding = 10000;

  explicit CTestForever(kesh::fwk::IThreadPool* pool);
  // Destroys the tasks whose completion never came (the pool was shut down
  // before delivering it), except one still inside OnExecute on a worker
  // that Shutdown stopped: that one is left to leak rather than freed under
  // the worker.
  ~CTestForever() override;

  // Destroys the task and counts it as no longer outstanding.
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle* handle) override;

  // Sets the pool to 8 threads, then every 10 ms adds a task of 0 ms steps,
  // rand() % 5 steps, at priority rand() % 10, while fewer than
  // kMaxOutstanding are outstanding. Returns once taskLimit tasks were added
  // or a stop was requested.
  void Run(unsigned long long taskLimit);
  // Makes Run return within one 10 ms pause; ClearStop allows a new Run.
  void RequestStop();
  void ClearStop();

  unsigned int GetOutstandingCount();
  // Tasks the pool accepted since construction.
  unsigned long long GetAddedCount();

 private:
  kesh::fwk::IThreadPool* const m_pool;  // not owned
  std::mutex m_mutex;                    // guards the fields below; never held into the pool
  unsigned int m_outstandingCount = 0;
  std::set<CTestTask*> m_outstandingTasks;  // added and not yet completed
  unsigned long long m_addedCount = 0;
  bool m_stopRequested = false;
  std::condition_variable m_stopCondition;  // signalled by RequestStop
};

class CLoadGenerator {
 public:
  explicit CLoadGenerator(kesh::fwk::IThreadPool& pool);
  ~CLoadGenerator();  // stops and joins

  CLoadGenerator(const CLoadGenerator&) = delete;
  CLoadGenerator& operator=(const CLoadGenerator&) = delete;

  // Starts the generator's thread, ending a previous run first.
  void Start(unsigned long long taskLimit);
  // Stops the thread and joins it; the CTestForever stays for completions.
  void Stop();
  // Whether a thread was started and not yet joined (a bounded run may
  // have returned already).
  bool IsRunning() const { return m_thread != nullptr; }
  CTestForever& GetForever() { return m_forever; }

 private:
  CTestForever m_forever;
  std::unique_ptr<boost::thread> m_thread;  // null when not running
};

}  // namespace compiler
}  // namespace ondrel
