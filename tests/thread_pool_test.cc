// The thread pool: queue order, priorities, aborts in every state, worker
// count changes, waiting, shutdown and the UI-thread call back. The UI thread
// is the test's own thread, pumping a notifier by hand; workers are held in
// OnExecute by gates, never by sleeps.

#include "threadpool/thread_pool.h"

#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/system.h"
#include "threadpool/worker_thread.h"
#include "threadpool_test_support.h"

namespace {

using kesh::fwk::IThreadPoolTaskHandle;
using ondrel::compiler::CThreadPool;
using ondrel::compiler::SetWorkerStartHookForTesting;
using velmora_test::CEventLog;
using velmora_test::CGate;
using velmora_test::CProbeListener;
using velmora_test::CProbeTask;
using velmora_test::CTestNotifier;
using velmora_test::PumpUntil;
using Strings = std::vector<std::string>;

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kesh::keshInitializeSystem();
    if (WithNotifier()) {
      ASSERT_TRUE(keshGetSystem()->RegisterService("UINotification", &CTestNotifier::Create));
    }
    m_pool = std::make_unique<CThreadPool>();
  }
  void TearDown() override {
    m_pool.reset();
    kesh::keshShutdownSystem();
  }
  virtual bool WithNotifier() const { return true; }

  void Start(unsigned int threadCount) {
    m_pool->Initialize(threadCount);
    m_notifier = dynamic_cast<CTestNotifier*>(keshGetSystem()->GetService("UINotification"));
  }
  // One UI step with nothing queued makes the workers.
  void CreateWorkers() { m_pool->ProcessUIWork(0); }

  CProbeTask& MakeTask(const std::string& name, CProbeTask::EHold hold = CProbeTask::eRuns,
                       CProbeTask::EThrow throws = CProbeTask::eNoThrow) {
    m_tasks.push_back(std::make_unique<CProbeTask>(name, m_log, hold, throws));
    return *m_tasks.back();
  }
  IThreadPoolTaskHandle* Add(CProbeTask& task, unsigned int priority = 0) {
    return m_pool->AddTask(&task, priority, &m_listener);
  }
  // Queues a task held in OnExecute and waits until a worker runs it.
  IThreadPoolTaskHandle* AddRunning(CProbeTask& task, unsigned int priority = 0) {
    IThreadPoolTaskHandle* handle = Add(task, priority);
    m_pool->ProcessUIWork(0);
    EXPECT_TRUE(task.Entered().Wait());
    return handle;
  }
  Strings EventsOf(const std::string& name) {
    Strings events;
    for (const std::string& event : m_log.Get()) {
      if (event.compare(0, name.size() + 1, name + ":") == 0) {
        events.push_back(event.substr(name.size() + 1));
      }
    }
    return events;
  }

  CEventLog m_log;
  CProbeListener m_listener{m_log};
  std::deque<std::unique_ptr<CProbeTask>> m_tasks;  // outlive the pool
  std::unique_ptr<CThreadPool> m_pool;
  CTestNotifier* m_notifier = nullptr;
};

TEST_F(ThreadPoolTest, RefusesWorkUntilStartedAndBadArguments) {
  CProbeTask& task = MakeTask("t");
  EXPECT_EQ(Add(task), nullptr);
  m_pool->ProcessUIWork(0);  // a pool that is not started does nothing
  m_pool->SetThreadCount(4);
  m_pool->Shutdown(0);  // never started: nothing to do

  Start(1);
  EXPECT_EQ(m_pool->AddTask(nullptr, 0, &m_listener), nullptr);
  EXPECT_EQ(m_pool->AddTask(&task, 0, nullptr), nullptr);
  EXPECT_FALSE(m_pool->SetTaskPriority(nullptr, 3));
  m_pool->AbortTask(nullptr);
  m_pool->WaitForTask(nullptr);
  EXPECT_TRUE(m_log.Get().empty());

  IThreadPoolTaskHandle* handle = Add(task);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->IsQueued());
  EXPECT_FALSE(handle->IsRunning() || handle->IsCompleted() || handle->IsAborted());
  EXPECT_EQ(handle->GetTask(), &task);
  m_pool->WaitForTask(handle);
  EXPECT_EQ(EventsOf("t"), (Strings{"started", "pre", "execute", "returned", "post", "completed"}));
}

TEST_F(ThreadPoolTest, HigherPriorityFirstAndFifoWithinOnePriority) {
  Start(1);
  CreateWorkers();
  IThreadPoolTaskHandle* lowest = Add(MakeTask("p1"), 1);
  Add(MakeTask("p5-first"), 5);
  Add(MakeTask("p5-second"), 5);
  Add(MakeTask("p3"), 3);
  m_pool->WaitForTask(lowest);
  EXPECT_EQ(m_log.Names("started"), (Strings{"p5-first", "p5-second", "p3", "p1"}));
  EXPECT_EQ(m_log.Names("completed"), (Strings{"p5-first", "p5-second", "p3", "p1"}));
}

TEST_F(ThreadPoolTest, SetTaskPriorityMovesOnlyQueuedTasksToTheBackOfTheirNewPriority) {
  Start(1);
  CProbeTask& blocker = MakeTask("blocker", CProbeTask::eHeldUntilRelease);
  IThreadPoolTaskHandle* running = AddRunning(blocker, 100);
  IThreadPoolTaskHandle* moved = Add(MakeTask("moved"), 2);
  Add(MakeTask("five-a"), 5);
  Add(MakeTask("five-b"), 5);

  EXPECT_TRUE(m_pool->SetTaskPriority(moved, 2));  // same priority: nothing moves
  EXPECT_TRUE(m_pool->SetTaskPriority(moved, 5));
  EXPECT_EQ(moved->GetPriority(), 5u);
  EXPECT_TRUE(moved->IsQueued());
  EXPECT_FALSE(m_pool->SetTaskPriority(running, 7));
  EXPECT_EQ(running->GetPriority(), 100u);

  blocker.Release();
  m_pool->WaitForTask(moved);
  EXPECT_EQ(m_log.Names("started"), (Strings{"blocker", "five-a", "five-b", "moved"}));
}

TEST_F(ThreadPoolTest, SetTaskPriorityOfACompletedTaskFails) {
  Start(1);
  IThreadPoolTaskHandle* handle = Add(MakeTask("t"), 1);
  m_pool->AbortTask(handle);  // completed, not yet delivered
  EXPECT_FALSE(m_pool->SetTaskPriority(handle, 4));
  EXPECT_EQ(handle->GetPriority(), 1u);
  m_pool->ProcessUIWork(0);
}

TEST_F(ThreadPoolTest, TaskAbortedWhileQueuedCompletesWithoutRunning) {
  Start(1);
  CProbeTask& blocker = MakeTask("blocker", CProbeTask::eHeldUntilRelease);
  IThreadPoolTaskHandle* running = AddRunning(blocker);
  IThreadPoolTaskHandle* queued = Add(MakeTask("queued"));

  m_pool->AbortTask(queued);
  EXPECT_EQ(EventsOf("queued"), (Strings{"abort"}));  // delivery waits for a UI step
  EXPECT_TRUE(queued->IsAborted());
  EXPECT_TRUE(queued->IsCompleted());
  EXPECT_FALSE(queued->IsQueued());
  m_pool->AbortTask(queued);  // already aborted: no second OnAbort
  EXPECT_EQ(m_log.Count("queued:abort"), 1u);

  m_pool->WaitForTask(queued);
  EXPECT_EQ(EventsOf("queued"), (Strings{"abort", "post", "completed"}));
  const auto completions = m_listener.GetCompletions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(completions[0].m_aborted);
  EXPECT_TRUE(completions[0].m_completed);

  blocker.Release();
  m_pool->WaitForTask(running);
}

TEST_F(ThreadPoolTest, TaskAbortedWhileRunningIsToldAndCompletesAborted) {
  Start(1);
  CProbeTask& task = MakeTask("t", CProbeTask::eHeldUntilReleaseOrAbort);
  IThreadPoolTaskHandle* handle = AddRunning(task);
  EXPECT_TRUE(handle->IsRunning());

  m_pool->AbortTask(handle);
  EXPECT_TRUE(handle->IsAborted());
  EXPECT_FALSE(handle->IsRunning());
  m_pool->WaitForTask(handle);  // the abort lets OnExecute return early
  EXPECT_EQ(EventsOf("t"),
            (Strings{"started", "pre", "execute", "abort", "returned", "post", "completed"}));
  ASSERT_EQ(m_listener.GetCompletions().size(), 1u);
  EXPECT_TRUE(m_listener.GetCompletions()[0].m_aborted);
}

TEST_F(ThreadPoolTest, TaskAbortedAfterRunningButBeforeDeliveryCompletesAborted) {
  Start(1);
  CProbeTask& task = MakeTask("t");
  IThreadPoolTaskHandle* handle = Add(task);        // request 1
  m_pool->ProcessUIWork(0);                         // dispatches; nothing else pending
  ASSERT_TRUE(m_notifier->WaitForRequestCount(2));  // request 2 comes from the worker's report
  EXPECT_TRUE(handle->IsCompleted());
  EXPECT_FALSE(handle->IsAborted());

  m_pool->AbortTask(handle);
  EXPECT_TRUE(handle->IsAborted());
  m_pool->ProcessUIWork(0);
  EXPECT_EQ(EventsOf("t"),
            (Strings{"started", "pre", "execute", "returned", "abort", "post", "completed"}));
  ASSERT_EQ(m_listener.GetCompletions().size(), 1u);
  EXPECT_TRUE(m_listener.GetCompletions()[0].m_aborted);
}

TEST_F(ThreadPoolTest, ThreadCountZeroMeansOneWorker) {
  Start(0);
  CProbeTask& first = MakeTask("first", CProbeTask::eHeldUntilRelease);
  AddRunning(first);
  IThreadPoolTaskHandle* second = Add(MakeTask("second"));
  m_pool->ProcessUIWork(0);
  EXPECT_TRUE(second->IsQueued());  // no second worker to take it

  first.Release();
  m_pool->WaitForTask(second);
  EXPECT_EQ(m_tasks[1]->GetExecuteThread(), first.GetExecuteThread());
}

TEST_F(ThreadPoolTest, LoweringTheCountWhileAllAreBusyRetiresWorkersAsTheyBecomeIdle) {
  Start(2);
  CProbeTask& a = MakeTask("a", CProbeTask::eHeldUntilRelease);
  CProbeTask& b = MakeTask("b", CProbeTask::eHeldUntilRelease);
  IThreadPoolTaskHandle* handleA = Add(a);
  Add(b);
  m_pool->ProcessUIWork(0);
  ASSERT_TRUE(a.Entered().Wait());
  ASSERT_TRUE(b.Entered().Wait());
  EXPECT_NE(a.GetExecuteThread(), b.GetExecuteThread());

  CProbeTask& c = MakeTask("c");
  IThreadPoolTaskHandle* handleC = Add(c);
  m_pool->SetThreadCount(1);
  m_pool->ProcessUIWork(0);  // a worker to retire and none idle: no dispatch
  EXPECT_TRUE(handleC->IsQueued());

  a.Release();
  m_pool->WaitForTask(handleA);  // a's worker is retired by the step that delivers a
  EXPECT_TRUE(handleC->IsQueued());

  b.Release();
  m_pool->WaitForTask(handleC);
  EXPECT_EQ(c.GetExecuteThread(), b.GetExecuteThread());
}

TEST_F(ThreadPoolTest, WaitForTaskDeliversOnTheWaitingThread) {
  Start(2);
  // Held, so that it cannot be delivered (and its handle freed) by the
  // first wait.
  CProbeTask& held = MakeTask("second", CProbeTask::eHeldUntilRelease);
  IThreadPoolTaskHandle* first = Add(MakeTask("first"));
  IThreadPoolTaskHandle* second = Add(held);

  std::thread::id waiter;
  std::thread thread([&] {
    waiter = std::this_thread::get_id();
    m_pool->WaitForTask(first);
  });
  thread.join();
  bool firstSeen = false;
  for (const auto& completion : m_listener.GetCompletions()) {
    if (completion.m_name != "first") continue;
    firstSeen = true;
    EXPECT_EQ(completion.m_thread, waiter);
  }
  EXPECT_TRUE(firstSeen);

  held.Release();
  m_pool->WaitForTask(second);
  const auto completions = m_listener.GetCompletions();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(m_log.Count("second:completed"), 1u);
}

TEST_F(ThreadPoolTest, ShutdownWithNoTimeAbortsEverythingAndDoesNotWait) {
  Start(1);
  CProbeTask& running = MakeTask("running", CProbeTask::eHeldUntilRelease);
  AddRunning(running);
  Add(MakeTask("low"), 1);
  Add(MakeTask("high"), 9);

  m_pool->Shutdown(0);
  EXPECT_FALSE(running.Returned().IsOpen());  // it was not waited for
  EXPECT_EQ(m_log.Names("abort"), (Strings{"high", "low", "running"}));
  EXPECT_TRUE(m_log.Names("completed").empty());  // Shutdown delivers nothing
  EXPECT_EQ(Add(MakeTask("refused")), nullptr);

  // The stopped worker finishes its task and reports nothing.
  running.Release();
  ASSERT_TRUE(running.Returned().Wait());

  // Started again: new workers, and the completions left behind are delivered.
  Start(1);
  CProbeTask& later = MakeTask("later");
  m_pool->WaitForTask(Add(later));
  EXPECT_EQ(m_log.Names("completed"), (Strings{"high", "low", "later"}));
}

TEST_F(ThreadPoolTest, ShutdownWaitsForRunningTasksWithinItsLimit) {
  Start(1);
  CProbeTask& task = MakeTask("t", CProbeTask::eHeldUntilReleaseOrAbort);
  AddRunning(task);
  m_pool->Shutdown(60.0);  // the abort ends the task long before the limit
  EXPECT_TRUE(task.Returned().IsOpen());
  // The report that ended the wait is left for the next start to deliver.
  EXPECT_EQ(EventsOf("t"), (Strings{"started", "pre", "execute", "abort", "returned"}));

  Start(1);
  m_pool->ProcessUIWork(0);
  ASSERT_EQ(m_listener.GetCompletions().size(), 1u);
  EXPECT_TRUE(m_listener.GetCompletions()[0].m_aborted);
}

TEST_F(ThreadPoolTest, WaitForTaskReturnsWhenThePoolShutsDownWhileItWaits) {
  Start(2);
  CProbeTask& held = MakeTask("held", CProbeTask::eHeldUntilRelease);
  IThreadPoolTaskHandle* handle = AddRunning(held);
  CProbeTask& other = MakeTask("other", CProbeTask::eHeldUntilRelease);
  AddRunning(other);

  CGate waiterReturned;
  std::thread waiter([&] {
    m_pool->WaitForTask(handle);
    waiterReturned.Open();
  });
  const std::thread::id waiterThread = waiter.get_id();
  // Nothing pumps the notifier: only the waiter, inside WaitForTask, can
  // deliver the other task's completion. Once it has, it is waiting.
  other.Release();
  ASSERT_TRUE(velmora_test::WaitUntil(
      [&] {
        const auto completions = m_listener.GetCompletions();
        return !completions.empty() && completions[0].m_thread == waiterThread;
      },
      "the waiter to deliver the other task's completion"));

  m_pool->Shutdown(0);
  const auto returned = waiterReturned.Wait();
  if (!returned) waiter.detach();
  ASSERT_TRUE(returned) << "WaitForTask went on waiting after Shutdown";
  waiter.join();
  EXPECT_TRUE(handle->IsAborted());
  EXPECT_EQ(m_log.Count("held:completed"), 0u);  // its worker was stopped; never delivered
  held.Release();
  ASSERT_TRUE(held.Returned().Wait());
}

TEST_F(ThreadPoolTest, CallBackAfterShutdownDoesNothing) {
  Start(1);
  Add(MakeTask("t"));
  m_pool->Shutdown(0);  // t aborted while queued; its request is still queued
  ASSERT_GE(m_notifier->GetQueuedCount(), 1u);
  m_notifier->RunPending();
  EXPECT_EQ(EventsOf("t"), (Strings{"abort"}));

  Start(1);
  m_pool->ProcessUIWork(0);
  EXPECT_EQ(EventsOf("t"), (Strings{"abort", "post", "completed"}));
}

TEST_F(ThreadPoolTest, CallBackRunsAboutOneTenthOfASecondThenAsksOnceMore) {
  Start(8);
  CreateWorkers();
  std::vector<CProbeTask*> tasks;
  for (int i = 0; i < 8; ++i) {
    CProbeTask& task = MakeTask("t" + std::to_string(i), CProbeTask::eHeldUntilRelease);
    task.SetPreExecuteSleep(std::chrono::milliseconds(40));
    tasks.push_back(&task);
    Add(task);
  }
  ASSERT_EQ(m_notifier->GetQueuedCount(), 1u);

  // Each UI step starts one task and takes at least 40 ms: the slice ends
  // after two or three steps, with one new request for the rest.
  ASSERT_EQ(m_notifier->RunPending(), 1u);
  const std::size_t startedInFirstCall = m_log.Names("started").size();
  EXPECT_GE(startedInFirstCall, 1u);
  EXPECT_LE(startedInFirstCall, 3u);
  EXPECT_EQ(m_notifier->GetQueuedCount(), 1u);

  while (m_log.Names("started").size() < tasks.size()) {
    ASSERT_EQ(m_notifier->RunPending(), 1u);
  }
  EXPECT_EQ(m_notifier->GetQueuedCount(), 0u);  // the call back that emptied the queue asks no more

  for (CProbeTask* task : tasks) task->Release();
  ASSERT_TRUE(PumpUntil(
      *m_notifier, [&] { return m_log.Names("completed").size() == tasks.size(); },
      "every completion"));
}

TEST_F(ThreadPoolTest, ExceptionFromOnTaskStartedReachesTheDriverAndLeavesThePoolUsable) {
  Start(1);
  CreateWorkers();
  m_listener.ThrowOnStarted("bad");
  Add(MakeTask("bad"));
  IThreadPoolTaskHandle* good = Add(MakeTask("good"));
  EXPECT_THROW(m_pool->ProcessUIWork(0), std::runtime_error);

  m_pool->WaitForTask(good);  // the worker is idle again and takes the next task
  EXPECT_EQ(EventsOf("good"),
            (Strings{"started", "pre", "execute", "returned", "post", "completed"}));
  EXPECT_EQ(EventsOf("bad"), (Strings{"started", "post", "completed"}));
  ASSERT_EQ(m_listener.GetCompletions().size(), 2u);
  EXPECT_TRUE(m_listener.GetCompletions()[0].m_aborted);
}

TEST_F(ThreadPoolTest, ExceptionFromOnUIPreExecuteReachesTheNotifierAndWorkGoesOn) {
  Start(1);
  CreateWorkers();
  Add(MakeTask("bad", CProbeTask::eRuns, CProbeTask::eThrowOnPreExecute));
  Add(MakeTask("good"));
  EXPECT_THROW(m_notifier->RunPending(), std::runtime_error);
  ASSERT_TRUE(PumpUntil(
      *m_notifier, [&] { return m_log.Names("completed").size() == 2; }, "both completions"));
  EXPECT_EQ(m_log.Count("bad:execute"), 0u);
  EXPECT_EQ(m_log.Count("good:execute"), 1u);
}

TEST_F(ThreadPoolTest, ExceptionsFromCompletionCallsAreDroppedAndDeliveryGoesOn) {
  Start(1);
  m_listener.ThrowOnCompleted("listener-throws");
  IThreadPoolTaskHandle* handles[] = {
      Add(MakeTask("post-throws", CProbeTask::eRuns, CProbeTask::eThrowOnPostExecute)),
      Add(MakeTask("listener-throws")), Add(MakeTask("fine"))};
  for (IThreadPoolTaskHandle* handle : handles) m_pool->AbortTask(handle);
  m_pool->ProcessUIWork(0);  // one step delivers all three
  EXPECT_EQ(EventsOf("post-throws"), (Strings{"abort", "post"}));
  EXPECT_EQ(EventsOf("listener-throws"), (Strings{"abort", "post", "completed"}));
  EXPECT_EQ(EventsOf("fine"), (Strings{"abort", "post", "completed"}));
}

// A worker that cannot be started (no thread, no memory for it) leaves the
// pool with the workers it has: the UI step goes on, the tasks run on those
// workers, and the pool says why. Without any worker the tasks wait; the
// next SetThreadCount tries again.
TEST_F(ThreadPoolTest, AWorkerThatCannotStartLeavesThePoolWithTheWorkersItHas) {
  struct SCase {
    const char* m_what;
    unsigned int m_wanted;
    unsigned int m_startable;  // starts that succeed before they fail
    void (*m_fail)();
    int m_error;
  };
  const SCase cases[] = {
      {"the third start finds no thread", 4, 2,
       [] { throw boost::thread_resource_error(EAGAIN, "no thread"); }, EAGAIN},
      {"the first start finds no memory", 3, 0, [] { throw std::bad_alloc(); }, ENOMEM},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    unsigned int starts = 0;
    SetWorkerStartHookForTesting([&] {
      if (starts++ >= c.m_startable) c.m_fail();
    });
    m_pool = std::make_unique<CThreadPool>();
    Start(c.m_wanted);
    const std::size_t before = m_listener.GetCompletions().size();
    const std::string name = c.m_what;
    for (int i = 0; i < 3; ++i) Add(MakeTask(name + std::to_string(i)));
    const auto allDone = [&] { return m_listener.GetCompletions().size() == before + 3; };

    EXPECT_NO_THROW(m_pool->ProcessUIWork(0));
    EXPECT_EQ(m_pool->GetWorkerCount(), c.m_startable);
    EXPECT_EQ(m_pool->GetWorkerStartError(), c.m_error);
    if (c.m_startable > 0) {
      EXPECT_TRUE(PumpUntil(*m_notifier, allDone, "the tasks, on the workers there are"));
      EXPECT_EQ(m_pool->GetWorkerCount(), c.m_startable) << "a failed start was tried again";
    } else {
      EXPECT_NO_THROW(m_notifier->RunPending());
      EXPECT_FALSE(allDone());
    }

    SetWorkerStartHookForTesting({});
    m_pool->SetThreadCount(c.m_wanted);
    Add(MakeTask(name + " after"));
    EXPECT_TRUE(PumpUntil(
        *m_notifier, [&] { return m_listener.GetCompletions().size() == before + 4; },
        "every task, once workers can start"));
    EXPECT_EQ(m_pool->GetWorkerCount(), c.m_wanted);
    m_pool->Shutdown(3.0);
  }
}

// A request for UI work that the notifier cannot take is not lost: the next
// request for UI work posts it again.
TEST_F(ThreadPoolTest, ARequestTheNotifierRefusesIsPostedWithTheNextOne) {
  Start(1);
  CreateWorkers();
  m_notifier->RefuseNextRequests(1);
  Add(MakeTask("first"));
  EXPECT_EQ(m_notifier->GetQueuedCount(), 0u);
  Add(MakeTask("second"));
  EXPECT_EQ(m_notifier->GetQueuedCount(), 1u);
  EXPECT_TRUE(PumpUntil(
      *m_notifier, [&] { return m_listener.GetCompletions().size() == 2; }, "both tasks"));
}

TEST_F(ThreadPoolTest, WorkersCarryTheDebuggerName) {
  Start(1);
  CProbeTask& task = MakeTask("t");
  m_pool->WaitForTask(Add(task));
  EXPECT_EQ(task.GetThreadName(), "VELMORA BINARIZ");  // Linux keeps 15 characters
}

TEST_F(ThreadPoolTest, DestructionDropsPendingCallBacks) {
  Start(1);
  Add(MakeTask("t"));
  ASSERT_EQ(m_notifier->GetQueuedCount(), 1u);
  m_pool.reset();
  EXPECT_EQ(m_notifier->GetQueuedCount(), 0u);
  EXPECT_EQ(m_notifier->RunPending(), 0u);
}

TEST_F(ThreadPoolTest, IsTheThreadPoolService) {
  kesh::IBase* base = m_pool.get();
  EXPECT_STREQ(base->GetClsName(), "kesh::fwk::CThreadPool");
  EXPECT_NE(dynamic_cast<kesh::fwk::IThreadPool*>(base), nullptr);
  EXPECT_NE(dynamic_cast<kesh::threading::IUIThreadNotifyResponse*>(base), nullptr);
  EXPECT_NE(dynamic_cast<kesh::IDestroy*>(base), nullptr);
}

class ThreadPoolWithoutNotifierTest : public ThreadPoolTest {
 protected:
  bool WithNotifier() const override { return false; }
};

TEST_F(ThreadPoolWithoutNotifierTest, RunsWhenAThreadDrivesIt) {
  Start(2);
  ASSERT_EQ(m_notifier, nullptr);
  CProbeTask& held = MakeTask("second", CProbeTask::eHeldUntilRelease);
  IThreadPoolTaskHandle* first = Add(MakeTask("first"));
  IThreadPoolTaskHandle* second = Add(held);
  m_pool->WaitForTask(first);
  held.Release();
  m_pool->WaitForTask(second);
  EXPECT_EQ(m_log.Names("completed").size(), 2u);
}

}  // namespace
