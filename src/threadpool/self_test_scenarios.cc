/*
 * Puts a thread pool through fixed patterns of adding, aborting and resizing, using a CTestClient
 * to add the tasks and collect their completions. Each scenario begins with Reset and ends with
 * WaitForAll, so one client can serve several in a row without leftovers. The two entry points
 * that take a pool make their own client and share EndAfterFailure for cleaning up; one drops the
 * exception, the other passes it on.
 */
#include "threadpool/self_test_scenarios.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "threadpool/self_test_client.h"

namespace ondrel {
namespace compiler {

namespace {

constexpr double kUISliceSeconds = 0.1;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ProcessUIWork(CTestClient& client) { client.GetPool()->ProcessUIWork(kUISliceSeconds); }

void RunPriorityScenario(CTestClient& client, bool processBeforeWaiting) {
  client.Reset(1);
  client.SetRecordPriorities(true);
  // Sleep grows with priority: priority 1 sleeps 3 x 10 ms and priority 5 sleeps 3 x 50 ms.
  // Completions in falling priority therefore can't be explained by short tasks finishing first.
  client.AddTestTask(3, 10, 1);
  client.AddTestTask(3, 50, 5);
  client.AddTestTask(3, 20, 2);
  client.AddTestTask(3, 40, 4);
  client.AddTestTask(3, 30, 3);
  if (processBeforeWaiting) ProcessUIWork(client);
  client.WaitForAll();
}

// After a scenario threw: aborts the client's outstanding tasks and waits for
// them, so that none names a destroyed client; if even that fails, the
// client is left alive.
void EndAfterFailure(std::unique_ptr<CTestClient>& client, kesh::fwk::IThreadPool& pool) {
  try {
    // The handles are copied so that the abort loop doesn't iterate over the client's live set,
    // which completions change.
    std::vector<kesh::fwk::IThreadPoolTaskHandle*> outstanding(
        client->GetOutstandingHandles().begin(), client->GetOutstandingHandles().end());
    for (kesh::fwk::IThreadPoolTaskHandle* handle : outstanding) pool.AbortTask(handle);
    client->WaitForAll();
  } catch (...) {
    // Tasks still name the client as their listener: it must stay alive.
    client.release();
  }
}

}  // namespace

void RunScenario1(CTestClient& client) {
  client.Reset(1);
  client.AddTestTask(1, 200);
  client.WaitForAll();
}

void RunScenario2(CTestClient& client) {
  client.Reset(2);
  for (int round = 0; round < 10; ++round) {
    // Each round sleeps 1 + 10 + 100 + 200 = 311 ms, so the 40 tasks hold 3110 ms of sleep, at
    // best about 1.6 s on two threads.
    for (int stepMs : {1, 10, 100, 200}) client.AddTestTask(1, stepMs);
  }
  client.WaitForAll();
}

void RunScenario3(CTestClient& client) {
  client.Reset(1);

  client.AddTestTask(5, 500);
  // No UI work is driven between the add and this abort, so the task is caught while it is still
  // queued.
  client.AbortFirstOutstanding();
  client.WaitForAll();

  client.AddTestTask(5, 100);
  ProcessUIWork(client);
  // The five steps take at least 500 ms, so a task started promptly is still running after this
  // 300 ms sleep.
  SleepMs(300);
  client.AbortFirstOutstanding();
  client.WaitForAll();

  client.AddTestTask(1, 100);
  ProcessUIWork(client);
  // Here the single 100 ms step has had time to end, but sleeping drives no UI work, so the
  // completion is still undelivered when the abort comes.
  SleepMs(300);
  client.AbortFirstOutstanding();
  client.WaitForAll();
}

void RunScenario4(CTestClient& client) { RunPriorityScenario(client, false); }

void RunScenario5(CTestClient& client) { RunPriorityScenario(client, true); }

void RunScenario6(CTestClient& client, int batches) {
  client.Reset(8);
  for (int batch = 0; batch < batches; ++batch) {
    for (int task = 0; task < 10; ++task) client.AddTestTask(3, 0);
    ProcessUIWork(client);
  }
  client.WaitForAll();
}

void RunScenario7(CTestClient& client, int batches) {
  client.Reset(8);
  for (int batch = 0; batch < batches; ++batch) {
    // Gives ten tasks with steps of 0, 5, ... 45 ms. At three steps each, a batch holds 3 x 225 =
    // 675 ms of sleep.
    for (int stepMs = 0; stepMs < 50; stepMs += 5) {
      client.AddTestTask(3, stepMs);
      ProcessUIWork(client);
    }
  }
  client.WaitForAll();
}

void RunScenario8(CTestClient& client, int batches) {
  client.Reset(8);
  for (int batch = 0; batch < batches; ++batch) {
    for (int task = 0; task < 10; ++task) {
      client.AddTestTask(3, 0);
      ProcessUIWork(client);
      // Picks the lowest address, which need not be the task just added; it may be an older one,
      // even one aborted before whose completion is still to come.
      client.AbortFirstOutstanding();
    }
  }
  client.WaitForAll();
}

void RunScenario9(CTestClient& client, int passes, int tasksPerPass) {
  client.Reset(8);
  kesh::fwk::IThreadPool* pool = client.GetPool();
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < tasksPerPass; ++i) {
      // Integer division raises the step length by 1 ms every ten tasks: 0 to 99 ms over 1000
      // tasks, 0 to 9 ms over 100.
      client.AddTestTask(3, i / 10);
      ProcessUIWork(client);
      // Cycles through 0, 1, 2 and 3, so the 8 threads from Reset last only until the first task
      // is added. Passes of 1000 or 100 tasks both end on a remainder of 3, which is the count in
      // force during the final wait.
      pool->SetThreadCount(static_cast<unsigned int>(i % 4));
      // Gathered first: aborting does not complete anything by itself, but
      // the positions are those of the set as it is now.
      std::vector<kesh::fwk::IThreadPoolTaskHandle*> toAbort;
      const auto& outstanding = client.GetOutstandingHandles();
      auto it = outstanding.begin();
      for (std::size_t position = 0; it != outstanding.end() && position <= 50; ++position, ++it) {
        // Position 0 is left out. With 25 handles outstanding, positions 10 and 20 are taken; with
        // ten or fewer, none is.
        if (position != 0 && position % 10 == 0) toAbort.push_back(*it);
      }
      for (kesh::fwk::IThreadPoolTaskHandle* handle : toAbort) pool->AbortTask(handle);
    }
    ProcessUIWork(client);
  }
  client.WaitForAll();
}

void RunSelfTestScenarios(kesh::fwk::IThreadPool& pool) {
  auto client = std::make_unique<CTestClient>(&pool);
  try {
    RunScenario1(*client);
    RunScenario2(*client);
    RunScenario3(*client);
    RunScenario4(*client);
    RunScenario5(*client);
    RunScenario6(*client);
    RunScenario7(*client);
    RunScenario8(*client);
    RunScenario9(*client);
  } catch (...) {
    // The first failure skips the remaining scenarios, and the caller gets no sign of it.
    EndAfterFailure(client, pool);
  }
}

void RunScenario(CTestClient& client, int number, bool quick) {
  switch (number) {
    case 1:
      return RunScenario1(client);
    case 2:
      return RunScenario2(client);
    case 3:
      return RunScenario3(client);
    case 4:
      return RunScenario4(client);
    case 5:
      return RunScenario5(client);
    case 6:
      // The full counts are the default arguments in the header, so changing them there changes
      // the runs that aren't quick.
      return quick ? RunScenario6(client, 5) : RunScenario6(client);
    case 7:
      return quick ? RunScenario7(client, 2) : RunScenario7(client);
    case 8:
      return quick ? RunScenario8(client, 5) : RunScenario8(client);
    case 9:
      return quick ? RunScenario9(client, 2, 100) : RunScenario9(client);
  }
  throw std::invalid_argument("no self-test scenario " + std::to_string(number));
}

std::size_t RunSelfTestScenario(kesh::fwk::IThreadPool& pool, int number, bool quick) {
  auto client = std::make_unique<CTestClient>(&pool);
  try {
    RunScenario(*client, number, quick);
  } catch (...) {
    EndAfterFailure(client, pool);
    // Rethrows the scenario's own exception; one raised during the cleanup was already caught
    // inside EndAfterFailure.
    throw;
  }
  // Reset ran only at the scenario's start, so this counts its completions, aborted ones included:
  // 40 for scenario 2, and 5 x 10 = 50 for a quick scenario 6.
  return client->GetOutcomes().size();
}

}  // namespace compiler
}  // namespace ondrel
