// The pool's self-test: the scenarios that check something (aborts in every
// state, priority order), the others in short forms, the self-test task and
// the load generator, which must stop with the pool.

#include "framework/thread_pool_self_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/system.h"
#include "threadpool/self_test_client.h"
#include "threadpool/self_test_load.h"
#include "threadpool/self_test_scenarios.h"
#include "threadpool/self_test_task.h"
#include "threadpool/thread_pool.h"
#include "threadpool_test_support.h"

namespace {

using ondrel::compiler::CTestClient;
using ondrel::compiler::CTestTask;
using ondrel::compiler::CThreadPool;
using ondrel::compiler::STestTaskOutcome;
using velmora_test::CTestNotifier;

// Gives each test a fresh host system, a started pool with one worker and a client that submits to
// it. Completions are delivered through m_notifier, which the test's own thread pumps.
class SelfTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kesh::keshInitializeSystem();
    ASSERT_TRUE(keshGetSystem()->RegisterService("UINotification", &CTestNotifier::Create));
    m_pool = std::make_unique<CThreadPool>();
    // With a single worker, tasks run one after another, so the order of completion shows the
    // priorities rather than a race between workers.
    m_pool->Initialize(1);
    m_notifier = dynamic_cast<CTestNotifier*>(keshGetSystem()->GetService("UINotification"));
    ASSERT_NE(m_notifier, nullptr);
    m_client = std::make_unique<CTestClient>(m_pool.get());
  }
  void TearDown() override {
    // The client holds a plain pointer to the pool, so it goes first, and the pool goes before the
    // host system that owns the notifier. Resetting a pointer that a test has already emptied does
    // nothing.
    m_client.reset();
    m_pool.reset();
    kesh::keshShutdownSystem();
  }

  std::unique_ptr<CThreadPool> m_pool;
  CTestNotifier* m_notifier = nullptr;
  std::unique_ptr<CTestClient> m_client;
};

TEST_F(SelfTestTest, Scenario3AbortsInEveryState) {
  ondrel::compiler::RunScenario3(*m_client);
  EXPECT_TRUE(m_client->GetOutstandingHandles().empty());
  const std::vector<STestTaskOutcome>& outcomes = m_client->GetOutcomes();
  ASSERT_EQ(outcomes.size(), 3u);

  // (a) aborted while queued: never started, but completed.
  EXPECT_TRUE(outcomes[0].m_aborted);
  // No step ran, yet the post-execute call must still come: it is what tells the client that the
  // task is over.
  EXPECT_FALSE(outcomes[0].m_preExecuted);
  EXPECT_FALSE(outcomes[0].m_executed);
  EXPECT_TRUE(outcomes[0].m_postExecuted);

  // (b) aborted while running: OnExecute stopped before its fifth step.
  EXPECT_TRUE(outcomes[1].m_aborted);
  EXPECT_TRUE(outcomes[1].m_preExecuted);
  EXPECT_TRUE(outcomes[1].m_executed);
  // A range, since the step at which the abort lands depends on timing: at least one step shows
  // that the task was really running, and 1 to 4 steps pass.
  EXPECT_GE(outcomes[1].m_stepsRun, 1);
  EXPECT_LT(outcomes[1].m_stepsRun, 5);
  EXPECT_TRUE(outcomes[1].m_postExecuted);

  // (c) aborted after running, before delivery: ran fully, shows aborted.
  EXPECT_TRUE(outcomes[2].m_aborted);
  EXPECT_TRUE(outcomes[2].m_executed);
  // The only step had finished, so the abort changes the flag but not the work done.
  EXPECT_EQ(outcomes[2].m_stepsRun, 1);
  EXPECT_TRUE(outcomes[2].m_postExecuted);
}

TEST_F(SelfTestTest, Scenarios4And5CompleteInPriorityOrder) {
  const std::vector<unsigned int> expected = {5, 4, 3, 2, 1};
  ondrel::compiler::RunScenario4(*m_client);
  EXPECT_EQ(m_client->GetCompletedPriorities(), expected);
  ondrel::compiler::RunScenario5(*m_client);
  // The same five entries are expected again, not ten: the list must cover only the latest
  // scenario.
  EXPECT_EQ(m_client->GetCompletedPriorities(), expected);
}

// One row of the table below. m_name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct SScenarioCase {
  const char* m_name;
  std::function<void(CTestClient&)> m_run;
  // Total over the whole scenario, aborted tasks included.
  std::size_t m_taskCount;
  // Checked only for tasks that were not aborted.
  int m_stepsPerTask;
  bool m_mayAbort;  // the scenario aborts some of its tasks
};

class SelfTestScenarioTest : public SelfTestTest,
                             public ::testing::WithParamInterface<SScenarioCase> {};

// Checks what holds for every scenario: no handle is left over, the number of outcomes is exact
// and each task was completed, whether aborted or not.
TEST_P(SelfTestScenarioTest, EndsWithEveryTaskCompletedAndDestroyed) {
  const SScenarioCase& scenario = GetParam();
  scenario.m_run(*m_client);
  EXPECT_TRUE(m_client->GetOutstandingHandles().empty());
  const std::vector<STestTaskOutcome>& outcomes = m_client->GetOutcomes();
  EXPECT_EQ(outcomes.size(), scenario.m_taskCount);
  for (const STestTaskOutcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.m_postExecuted);
    if (!outcome.m_aborted) {
      EXPECT_TRUE(outcome.m_preExecuted);
      EXPECT_TRUE(outcome.m_executed);
      EXPECT_EQ(outcome.m_stepsRun, scenario.m_stepsPerTask);
    } else {
      // An aborted task may have stopped at any point, so its steps are not checked. The flag
      // permits aborts without demanding them: a run in which none lands also passes.
      EXPECT_TRUE(scenario.m_mayAbort);
    }
  }
}

// The lambdas fit scenarios with extra arguments to the one signature of m_run. The expected
// totals follow from those arguments: scenario 9 with 2 and 120 gives 2 * 120 = 240 tasks.
INSTANTIATE_TEST_SUITE_P(
    ShortForms, SelfTestScenarioTest,
    ::testing::Values(
        SScenarioCase{"Scenario1", [](CTestClient& c) { ondrel::compiler::RunScenario1(c); }, 1, 1,
                      false},
        SScenarioCase{"Scenario2", [](CTestClient& c) { ondrel::compiler::RunScenario2(c); }, 40, 1,
                      false},
        SScenarioCase{"Scenario6", [](CTestClient& c) { ondrel::compiler::RunScenario6(c, 10); },
                      100, 3, false},
        SScenarioCase{"Scenario7", [](CTestClient& c) { ondrel::compiler::RunScenario7(c, 2); }, 20,
                      3, false},
        SScenarioCase{"Scenario8", [](CTestClient& c) { ondrel::compiler::RunScenario8(c, 10); },
                      100, 3, true},
        SScenarioCase{"Scenario9",
                      [](CTestClient& c) { ondrel::compiler::RunScenario9(c, 2, 120); }, 240, 3,
                      true}),
    [](const ::testing::TestParamInfo<SScenarioCase>& info) { return info.param.m_name; });

// No completion can arrive from a stopped pool, so a scenario that simply waited for its tasks
// would never return.
TEST_F(SelfTestTest, ScenarioOnAStoppedPoolThrowsInsteadOfHanging) {
  m_pool->Shutdown(0);
  EXPECT_THROW(ondrel::compiler::RunScenario1(*m_client), std::runtime_error);
}

TEST_F(SelfTestTest, ScenariosOneAtATimeThroughTheInterfaceCountTheirTasks) {
  kesh::fwk::IThreadPoolSelfTest& selfTest = *m_pool;
  EXPECT_EQ(selfTest.RunSelfTestScenario(1, false), 1u);
  // The count follows the form that is run: 5 * 10 = 50 here, against 100 for the same scenario in
  // the table above.
  EXPECT_EQ(selfTest.RunSelfTestScenario(6, true), 50u);   // five batches of ten
  EXPECT_EQ(selfTest.RunSelfTestScenario(9, true), 200u);  // two passes of 100
  // The numbers just outside the scenarios 1 to 9; the streamed value names the one that failed.
  for (int number : {0, 10}) {
    EXPECT_THROW(selfTest.RunSelfTestScenario(number, false), std::invalid_argument) << number;
  }
  m_pool->Shutdown(0);
  // Scenario 1 is a valid number, so this exception comes from the stopped pool and differs in
  // type from the one for a bad number.
  EXPECT_THROW(selfTest.RunSelfTestScenario(1, false), std::runtime_error);
}

TEST_F(SelfTestTest, RunSelfTestOnAPoolNotStartedDoesNothing) {
  // A second pool, never initialized; the fixture's own is already started and would not show this
  // case.
  CThreadPool pool;
  pool.RunSelfTest();
  EXPECT_FALSE(pool.IsLoadGeneratorRunning());
}

TEST(SelfTestTaskTest, AbortStopsExecutionBeforeTheNextStep) {
  CTestTask task(0, 4);
  // Aborting before OnExecute makes the outcome exact: the task still counts as executed, but with
  // 0 of its 4 steps run. IsExecuted() therefore does not mean that the work was done.
  task.OnAbort();
  task.OnExecute();
  EXPECT_TRUE(task.IsExecuted());
  EXPECT_FALSE(task.IsExecuting());
  EXPECT_EQ(task.GetStepsRun(), 0);

  // The counterpart without an abort, which shows that the 0 above is due to OnAbort().
  CTestTask full(0, 4);
  full.OnExecute();
  EXPECT_EQ(full.GetStepsRun(), 4);
}

// The task is held through its interface, as the pool sees it. DestroyTask clears the caller's own
// pointer, which is what makes the second call harmless.
TEST(SelfTestTaskTest, DestroyTaskDestroysThroughIDestroyAndNullsThePointer) {
  kesh::fwk::IThreadPoolTask* task = new CTestTask(0, 1);
  ondrel::compiler::DestroyTask(task);  // a leak or a double free shows under the sanitizers
  EXPECT_EQ(task, nullptr);
  ondrel::compiler::DestroyTask(task);  // null is left alone
  EXPECT_EQ(task, nullptr);
}

TEST_F(SelfTestTest, LoadGeneratorAddsTasksThatAllComplete) {
  m_pool->StartLoadGenerator(25);
  // Both conditions are needed: nothing is outstanding before the first task is added either, and
  // 25 added tasks may still be running.
  ASSERT_TRUE(velmora_test::PumpUntil(
      *m_notifier,
      [&] {
        return m_pool->GetLoadGeneratorAddedCount() == 25 &&
               m_pool->GetLoadGeneratorOutstandingCount() == 0;
      },
      "all 25 generated tasks to complete"));
  EXPECT_EQ(m_pool->GetLoadGeneratorOutstandingCount(), 0u);
}

TEST_F(SelfTestTest, LoadGeneratorStopsWhenThePoolShutsDown) {
  // Without a limit the generator does not finish by itself, so only the shutdown can account for
  // its end.
  m_pool->StartLoadGenerator(ondrel::compiler::CTestForever::kUnlimitedTasks);
  ASSERT_TRUE(velmora_test::PumpUntil(
      *m_notifier, [&] { return m_pool->GetLoadGeneratorAddedCount() >= 5; }, "5 generated tasks"));
  // Confirms that the generator is still at work, or the check after Shutdown() would prove
  // nothing.
  ASSERT_TRUE(m_pool->IsLoadGeneratorRunning());
  m_pool->Shutdown(3.0);
  EXPECT_FALSE(m_pool->IsLoadGeneratorRunning());
}

TEST_F(SelfTestTest, LoadGeneratorStopsWhenThePoolIsDestroyed) {
  m_pool->StartLoadGenerator(ondrel::compiler::CTestForever::kUnlimitedTasks);
  ASSERT_TRUE(velmora_test::PumpUntil(
      *m_notifier, [&] { return m_pool->GetLoadGeneratorAddedCount() >= 5; }, "5 generated tasks"));
  // The client goes before the pool it points to. Shutdown() is not called here, so the pool's
  // destructor alone has to stop the generator.
  m_client.reset();
  m_pool.reset();  // joins the generator; under the sanitizers a late call would show
  // The notifier belongs to the host system and outlives the pool; a call still queued for the
  // destroyed pool would be counted here.
  EXPECT_EQ(m_notifier->RunPending(), 0u);
}

}  // namespace
