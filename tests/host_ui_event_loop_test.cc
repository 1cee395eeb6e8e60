// CUIEventLoop: call backs come only from the pumping thread and never from
// inside a request; RunPending's snapshot; cancelling queued and running call
// backs; Quit from another thread; exceptions; the service registration.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/system.h"
#include "host/ui_event_loop.h"

namespace {

using kesh::threading::CUIEventLoop;
using kesh::threading::IUIThreadNotifyResponse;

// Records each call back: on which thread, and whether the calling thread
// was inside a request at the time.
class CRecorder : public IUIThreadNotifyResponse {
 public:
  explicit CRecorder(CUIEventLoop& loop) : m_loop(loop) {}
  void Request() {
    ++t_requestDepth;
    m_loop.RequestUIThreadNotify(this, 0, 0);
    --t_requestDepth;
  }
  void OnUIThreadNotify() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.push_back(std::this_thread::get_id());
    if (t_requestDepth > 0) m_calledInsideRequest = true;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

  std::atomic<bool> m_calledInsideRequest{false};

 private:
  static thread_local int t_requestDepth;
  CUIEventLoop& m_loop;
  std::mutex m_mutex;
  std::vector<std::thread::id> m_threads;
};

thread_local int CRecorder::t_requestDepth = 0;

// Calls a function on each call back.
class CCallback : public IUIThreadNotifyResponse {
 public:
  explicit CCallback(std::function<void()> onNotify) : m_onNotify(std::move(onNotify)) {}
  void OnUIThreadNotify() override { m_onNotify(); }

 private:
  std::function<void()> m_onNotify;
};

TEST(UIEventLoopTest, RequestNeverCallsBackAndOnlyThePumpingThreadDoes) {
  CUIEventLoop loop;
  CRecorder recorder(loop);
  recorder.Request();
  std::thread requester([&] { recorder.Request(); });
  requester.join();
  EXPECT_TRUE(recorder.Threads().empty());

  EXPECT_EQ(loop.RunUntilIdle(), 2u);
  EXPECT_FALSE(recorder.m_calledInsideRequest);
  EXPECT_EQ(recorder.Threads(),
            (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));

  // Another thread pumping runs the call back on itself.
  recorder.Request();
  std::thread::id pumper;
  std::thread other([&] {
    pumper = std::this_thread::get_id();
    loop.RunPending();
  });
  other.join();
  ASSERT_EQ(recorder.Threads().size(), 3u);
  EXPECT_EQ(recorder.Threads().back(), pumper);
}

TEST(UIEventLoopTest, RunsRequestsAndTasksInTheOrderQueued) {
  CUIEventLoop loop;
  std::vector<int> order;
  CCallback one([&] { order.push_back(1); });
  CCallback three([&] { order.push_back(3); });
  loop.RequestUIThreadNotify(&one, 0, 0);
  loop.PostTask([&] { order.push_back(2); });
  loop.RequestUIThreadNotify(&three, 0, 0);
  EXPECT_TRUE(loop.HasPending());
  EXPECT_EQ(loop.RunPending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.HasPending());
  EXPECT_EQ(loop.RunPending(), 0u);
}

TEST(UIEventLoopTest, RunPendingLeavesWhatIsQueuedMeanwhileAndRunUntilIdleDoesNot) {
  CUIEventLoop loop;
  int remaining = 3;
  int calls = 0;
  CCallback* self = nullptr;
  CCallback reposting([&] {
    ++calls;
    if (remaining-- > 0) loop.RequestUIThreadNotify(self, 0, 0);
  });
  self = &reposting;

  loop.RequestUIThreadNotify(&reposting, 0, 0);
  EXPECT_EQ(loop.RunPending(), 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(loop.HasPending());

  EXPECT_EQ(loop.RunUntilIdle(), 3u);
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(loop.HasPending());
}

TEST(UIEventLoopTest, RefusesNullResponsesAndEmptyTasks) {
  CUIEventLoop loop;
  EXPECT_FALSE(loop.RequestUIThreadNotify(nullptr, 0, 0));
  EXPECT_THROW(loop.PostTask(std::function<void()>()), std::invalid_argument);
  EXPECT_FALSE(loop.HasPending());
  loop.CancelUIThreadNotify(nullptr);
}

TEST(UIEventLoopTest, CancelDropsEveryQueuedRequestOfThatResponseOnly) {
  CUIEventLoop loop;
  int goneCalls = 0;
  int keptCalls = 0;
  CCallback gone([&] { ++goneCalls; });
  CCallback kept([&] { ++keptCalls; });
  loop.RequestUIThreadNotify(&gone, 0, 0);
  loop.RequestUIThreadNotify(&kept, 0, 0);
  loop.RequestUIThreadNotify(&gone, 0, 0);
  loop.PostTask([] {});

  loop.CancelUIThreadNotify(&gone);
  EXPECT_EQ(loop.RunUntilIdle(), 2u);
  EXPECT_EQ(goneCalls, 0);
  EXPECT_EQ(keptCalls, 1);
}

// Cancels its requests in its destructor, as a pool does.
class CSelfCancelling : public IUIThreadNotifyResponse {
 public:
  CSelfCancelling(CUIEventLoop& loop, int* calls) : m_loop(loop), m_calls(calls) {}
  ~CSelfCancelling() override { m_loop.CancelUIThreadNotify(this); }
  void OnUIThreadNotify() override {
    ++*m_calls;
    delete this;
  }

 private:
  CUIEventLoop& m_loop;
  int* m_calls;
};

TEST(UIEventLoopTest, CancellingFromInsideTheCallBackDropsTheRestWithoutWaiting) {
  CUIEventLoop loop;
  int calls = 0;
  auto* response = new CSelfCancelling(loop, &calls);
  loop.RequestUIThreadNotify(response, 0, 0);
  loop.RequestUIThreadNotify(response, 0, 0);
  EXPECT_EQ(loop.RunUntilIdle(), 1u);
  EXPECT_EQ(calls, 1);
}

TEST(UIEventLoopTest, CancelWaitsForACallBackRunningOnAnotherThread) {
  CUIEventLoop loop;
  std::promise<void> entered;
  std::promise<void> cancelling;
  std::shared_future<void> cancellingSeen = cancelling.get_future().share();
  std::atomic<bool> finished{false};
  std::atomic<bool> finishedBeforeCancelReturned{false};
  CCallback running([&] {
    entered.set_value();
    // Stay inside until the canceller is about to cancel.
    cancellingSeen.wait();
    std::this_thread::yield();
    finished = true;
  });
  loop.RequestUIThreadNotify(&running, 0, 0);
  loop.RequestUIThreadNotify(&running, 0, 0);

  std::thread pumper([&] { loop.RunPending(); });
  entered.get_future().wait();
  cancelling.set_value();
  loop.CancelUIThreadNotify(&running);
  finishedBeforeCancelReturned = finished.load();
  pumper.join();

  EXPECT_TRUE(finishedBeforeCancelReturned);
  // The second request was dropped, not run.
  EXPECT_FALSE(loop.HasPending());
}

TEST(UIEventLoopTest, QuitFromAnotherThreadEndsRun) {
  CUIEventLoop loop;
  std::promise<void> running;
  loop.PostTask([&] { running.set_value(); });
  std::thread quitter([&] {
    running.get_future().wait();
    loop.Quit();
  });
  loop.Run();
  quitter.join();

  // A Quit before Run makes it return at once; the work stays queued.
  int calls = 0;
  loop.PostTask([&] { ++calls; });
  loop.Quit();
  loop.Run();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(loop.RunUntilIdle(), 1u);
  EXPECT_EQ(calls, 1);
}

TEST(UIEventLoopTest, RunServesWorkFromOtherThreadsUntilQuit) {
  CUIEventLoop loop;
  CRecorder recorder(loop);
  std::thread producer([&] {
    recorder.Request();
    recorder.Request();
    // Quit comes from a task so that it follows both requests.
    loop.PostTask([&] { loop.Quit(); });
  });
  loop.Run();
  producer.join();
  EXPECT_EQ(recorder.Threads(),
            (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  EXPECT_FALSE(recorder.m_calledInsideRequest);
}

TEST(UIEventLoopTest, ExceptionLeavesThePumpAndTheLoopStaysUsable) {
  CUIEventLoop loop;
  int laterCalls = 0;
  CCallback throwing([] { throw std::runtime_error("call back failed"); });
  CCallback later([&] { ++laterCalls; });
  loop.RequestUIThreadNotify(&throwing, 0, 0);
  loop.RequestUIThreadNotify(&later, 0, 0);

  EXPECT_THROW(loop.RunPending(), std::runtime_error);
  EXPECT_EQ(laterCalls, 0);
  EXPECT_TRUE(loop.HasPending());
  // The failed call back is not counted as running: cancelling it from
  // another thread returns.
  std::thread canceller([&] { loop.CancelUIThreadNotify(&throwing); });
  canceller.join();
  EXPECT_EQ(loop.RunPending(), 1u);
  EXPECT_EQ(laterCalls, 1);
}

TEST(UIEventLoopTest, RunUntilPumpsUntilDoneOrGivesUp) {
  CUIEventLoop loop;
  bool done = false;
  int after = 0;
  loop.PostTask([&] { done = true; });
  loop.PostTask([&] { ++after; });
  EXPECT_TRUE(loop.RunUntil([&] { return done; }, 60.0));
  EXPECT_EQ(after, 0);  // stops as soon as done() holds

  EXPECT_FALSE(loop.RunUntil([] { return false; }, 0.0));
  EXPECT_EQ(after, 1);  // work already queued still runs before giving up

  // A condition set by another thread without queueing work is noticed.
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(loop.RunUntil([&] { return flag.load(); }, 60.0));
  setter.join();
}

TEST(UIEventLoopTest, RegistersAsTheUINotificationService) {
  EXPECT_EQ(kesh::threading::GetUIEventLoop(), nullptr);
  kesh::threading::RegisterUINotificationService();  // no system: nothing
  kesh::keshInitializeSystem();
  kesh::threading::RegisterUINotificationService();

  kesh::IBase* service = keshGetSystem()->GetService("UINotification");
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->GetClsName(), "kesh::threading::CUIEventLoop");
  EXPECT_NE(dynamic_cast<kesh::threading::IUIThreadNotifier*>(service), nullptr);
  CUIEventLoop* loop = kesh::threading::GetUIEventLoop();
  EXPECT_EQ(loop, dynamic_cast<CUIEventLoop*>(service));

  kesh::keshShutdownSystem();
  EXPECT_EQ(kesh::threading::GetUIEventLoop(), nullptr);
}

// A pool-like service: created after the loop is registered, it looks the
// loop up later and cancels its requests on it when destroyed.
class CLoopUser : public kesh::IBase, public IUIThreadNotifyResponse {
 public:
  ~CLoopUser() override {
    if (m_loop != nullptr) m_loop->CancelUIThreadNotify(this);
  }
  const char* GetClsName() override { return "loop user"; }
  void OnUIThreadNotify() override {}
  void Start() {
    m_loop = kesh::threading::GetUIEventLoop();
    m_loop->RequestUIThreadNotify(this, 0, 0);
  }

 private:
  CUIEventLoop* m_loop = nullptr;
};

kesh::IBase* CreateLoopUser() { return new CLoopUser(); }

TEST(UIEventLoopTest, OutlivesServicesCreatedBeforeTheyLookItUp) {
  kesh::keshInitializeSystem();
  kesh::threading::RegisterUINotificationService();
  ASSERT_TRUE(keshGetSystem()->RegisterService("user", &CreateLoopUser));
  auto* user = dynamic_cast<CLoopUser*>(keshGetSystem()->GetService("user"));
  ASSERT_NE(user, nullptr);
  user->Start();  // the loop is looked up only now
  // The user goes first and can still cancel on the loop (the address
  // sanitizer build checks that the loop is alive then).
  kesh::keshShutdownSystem();
  EXPECT_FALSE(keshIsSystemInitialized());
}

}  // namespace
