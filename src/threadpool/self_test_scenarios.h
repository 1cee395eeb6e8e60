#pragma once

// The nine scenarios of the pool's self-test, each callable on its own with
// a CTestClient of the pool under test. Every scenario resets the client to
// its thread count, adds its tasks with the client as listener and ends when
// all of them have completed. They drive the pool's UI work themselves
// (ProcessUIWork, WaitForTask) on the calling thread, which must be the only
// thread driving the pool meanwhile. They throw std::runtime_error if the
// pool refuses a task or stops before a task completes.
//
// The counts of scenarios 6 to 9 can be lowered for a short run; the
// defaults are the full self-test.

#include <cstddef>

#include "framework/thread_pool.h"

namespace ondrel {
namespace compiler {

class CTestClient;

// One task 1 x 200 ms on one thread.
void RunScenario1(CTestClient& client);
// Ten times four tasks (1 x 1, 1 x 10, 1 x 100, 1 x 200 ms) on two threads.
void RunScenario2(CTestClient& client);
// Aborts in every state, one thread: (a) while queued, (b) while running,
// (c) after running but before the completion is delivered.
void RunScenario3(CTestClient& client);
// Five tasks at priorities 1, 5, 2, 4, 3, all added before any UI work; the
// recorded completions come in the order 5, 4, 3, 2, 1.
void RunScenario4(CTestClient& client);
// As scenario 4, with one ProcessUIWork before waiting.
void RunScenario5(CTestClient& client);
// Batches of ten tasks 3 x 0 ms, ProcessUIWork after each batch; 8 threads.
void RunScenario6(CTestClient& client, int batches = 100);
// Batches of ten tasks 3 x s ms (s = 0, 5, ... 45), ProcessUIWork after each
// task; 8 threads.
void RunScenario7(CTestClient& client, int batches = 100);
// Batches of ten tasks 3 x 0 ms; after each ProcessUIWork and an abort of
// the first outstanding handle; 8 threads.
void RunScenario8(CTestClient& client, int batches = 100);
// Passes of tasks 3 x (i / 10) ms with the thread count changed after every
// task (i % 4) and aborts at positions 10 to 50 of the outstanding handles.
void RunScenario9(CTestClient& client, int passes = 100, int tasksPerPass = 1000);

// Scenario `number` (1 to 9); `quick` runs 6 and 8 with 5 batches, 7 with 2
// and 9 with 2 passes of 100 tasks. Throws std::invalid_argument for
// another number.
void RunScenario(CTestClient& client, int number, bool quick);

// One scenario with a client of its own (IThreadPoolSelfTest): returns how
// many tasks completed. An exception is thrown on after the tasks still
// outstanding are aborted and waited for (if even that fails, the client is
// left alive).
std::size_t RunSelfTestScenario(kesh::fwk::IThreadPool& pool, int number, bool quick);

// Steps 1 to 3 of RunSelfTest: a client, the nine scenarios in order, and the
// client's end. An exception ends the sequence and is dropped; the tasks
// still outstanding are then aborted and waited for, so that none names a
// destroyed client (if even that fails, the client is left alive).
void RunSelfTestScenarios(kesh::fwk::IThreadPool& pool);

}  // namespace compiler
}  // namespace ondrel
