#pragma once

// Test doubles for the thread pool's suites: a UI notifier whose queue the
// test pumps by hand, a gate (a one-shot latch), a task that logs its calls
// and can be held inside OnExecute, and a listener that logs its calls.

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/thread_pool.h"
#include "host/kesh_base.h"
#include "host/ui_notifier.h"
#include "support/test_deadline.h"

namespace velmora_test {

// The "UINotification" service of the pool tests: requests queue up and run
// only when the test calls RunPending on its own thread.
class CTestNotifier final : public kesh::threading::IUIThreadNotifier, public kesh::IBase {
 public:
  static kesh::IBase* Create() { return new CTestNotifier(); }

  bool RequestUIThreadNotify(kesh::threading::IUIThreadNotifyResponse* response, unsigned long long,
                             unsigned long long) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refusals > 0) {  // as a notifier without memory for the request
      --m_refusals;
      return false;
    }
    m_queue.push_back(response);
    ++m_requestCount;
    m_requested.notify_all();
    return true;
  }
  void CancelUIThreadNotify(kesh::threading::IUIThreadNotifyResponse* response) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), response), m_queue.end());
  }
  const char* GetClsName() override { return "velmora_test::CTestNotifier"; }

  // Runs the call backs queued before the call; returns how many ran.
  std::size_t RunPending() {
    std::deque<kesh::threading::IUIThreadNotifyResponse*> batch;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      batch.swap(m_queue);
    }
    for (auto* response : batch) response->OnUIThreadNotify();
    return batch.size();
  }
  std::size_t GetRequestCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestCount;
  }
  std::size_t GetQueuedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
  }
  // The next `count` requests are refused (false, nothing queued).
  void RefuseNextRequests(std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals = count;
  }
  // Blocks until at least `count` requests have been made in all; fails at
  // the deadline.
  [[nodiscard]] ::testing::AssertionResult WaitForRequestCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_requested.wait_for(lock, std::chrono::duration<double>(kTestDeadlineSeconds),
                             [&] { return m_requestCount >= count; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "only " << m_requestCount << " of " << count << " notifier requests came in "
           << kTestDeadlineSeconds << " s";
  }
  // Pumps like a UI thread until done() holds (true) or the time is up
  // (false); while nothing is queued it sleeps until a request comes
  // (rechecking done() now and then, for state that changes without a
  // request). Tests call it through PumpUntil.
  bool RunUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (RunPending() != 0) continue;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_requested.wait_for(lock, std::chrono::milliseconds(10), [&] { return !m_queue.empty(); });
    }
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_requested;
  std::deque<kesh::threading::IUIThreadNotifyResponse*> m_queue;
  std::size_t m_requestCount = 0;
  std::size_t m_refusals = 0;
};

// A one-shot latch.
class CGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_condition.notify_all();
  }
  // Blocks until the gate opens; fails at the deadline.
  [[nodiscard]] ::testing::AssertionResult Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_condition.wait_for(lock, std::chrono::duration<double>(kTestDeadlineSeconds),
                             [&] { return m_open; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the gate did not open in " << kTestDeadlineSeconds << " s";
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_open = false;
};

// Calls in the order they happened, as "name:call"; any thread.
class CEventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // The events of one kind ("started", ...), as the names of their tasks.
  std::vector<std::string> Names(const std::string& call) {
    std::vector<std::string> names;
    for (const std::string& event : Get()) {
      const std::size_t colon = event.find(':');
      if (event.substr(colon + 1) == call) names.push_back(event.substr(0, colon));
    }
    return names;
  }
  std::size_t Count(const std::string& event) {
    std::vector<std::string> events = Get();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// A task that logs each call. A held task stays inside OnExecute until
// Release() or, unless it ignores aborts, an abort; Entered() and Returned()
// open when OnExecute begins and when it is about to return.
class CProbeTask final : public kesh::fwk::IThreadPoolTask {
 public:
  enum EHold { eRuns, eHeldUntilReleaseOrAbort, eHeldUntilRelease };
  enum EThrow { eNoThrow, eThrowOnPreExecute, eThrowOnPostExecute };

  CProbeTask(std::string name, CEventLog& log, EHold hold = eRuns, EThrow throws = eNoThrow)
      : m_name(std::move(name)), m_log(log), m_hold(hold), m_throws(throws) {}

  // OnUIPreExecute sleeps this long (to fill a UI time slice).
  void SetPreExecuteSleep(std::chrono::milliseconds sleep) { m_preExecuteSleep = sleep; }

  void OnUIPreExecute() override {
    m_log.Add(m_name + ":pre");
    std::this_thread::sleep_for(m_preExecuteSleep);
    if (m_throws == eThrowOnPreExecute) throw std::runtime_error("pre-execute failed");
  }
  void OnExecute() override {
    m_log.Add(m_name + ":execute");
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_executeThread = std::this_thread::get_id();
      m_threadName = name;
    }
    m_entered.Open();
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_condition.wait(lock, [&] {
        return m_hold == eRuns || m_released || (m_hold == eHeldUntilReleaseOrAbort && m_aborted);
      });
    }
    m_log.Add(m_name + ":returned");
    m_returned.Open();
  }
  void OnUIPostExecute() override {
    m_log.Add(m_name + ":post");
    if (m_throws == eThrowOnPostExecute) throw std::runtime_error("post-execute failed");
  }
  void OnAbort() override {
    m_log.Add(m_name + ":abort");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
    m_condition.notify_all();
  }

  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_condition.notify_all();
  }
  CGate& Entered() { return m_entered; }
  CGate& Returned() { return m_returned; }
  const std::string& GetName() const { return m_name; }
  std::thread::id GetExecuteThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_executeThread;
  }
  std::string GetThreadName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threadName;
  }

 private:
  const std::string m_name;
  CEventLog& m_log;
  const EHold m_hold;
  const EThrow m_throws;
  std::chrono::milliseconds m_preExecuteSleep{0};
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_released = false;
  bool m_aborted = false;
  std::thread::id m_executeThread;
  std::string m_threadName;
  CGate m_entered;
  CGate m_returned;
};

// What a listener saw of one completion.
struct SCompletionSeen {
  std::string m_name;
  bool m_aborted;
  bool m_completed;
  std::thread::id m_thread;
};

// A listener that logs "name:started" and "name:completed"; it can be told
// to throw from either call for one task.
class CProbeListener final : public kesh::fwk::IThreadPoolTaskStatus {
 public:
  explicit CProbeListener(CEventLog& log) : m_log(log) {}

  void OnTaskStarted(kesh::fwk::IThreadPoolTaskHandle* handle) override {
    const std::string name = NameOf(handle);
    m_log.Add(name + ":started");
    if (name == m_throwOnStarted) throw std::runtime_error("start notification failed");
  }
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle* handle) override {
    const std::string name = NameOf(handle);
    m_log.Add(name + ":completed");
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_completions.push_back(
          {name, handle->IsAborted(), handle->IsCompleted(), std::this_thread::get_id()});
    }
    if (name == m_throwOnCompleted) throw std::runtime_error("completion notification failed");
  }

  void ThrowOnStarted(std::string name) { m_throwOnStarted = std::move(name); }
  void ThrowOnCompleted(std::string name) { m_throwOnCompleted = std::move(name); }
  std::vector<SCompletionSeen> GetCompletions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completions;
  }

 private:
  static std::string NameOf(kesh::fwk::IThreadPoolTaskHandle* handle) {
    return static_cast<CProbeTask*>(handle->GetTask())->GetName();
  }

  CEventLog& m_log;
  std::string m_throwOnStarted;
  std::string m_throwOnCompleted;
  std::mutex m_mutex;
  std::vector<SCompletionSeen> m_completions;
};

}  // namespace velmora_test
