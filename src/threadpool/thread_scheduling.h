#pragma once

// Scheduling of the pool's own threads. Callable from any thread; never
// throws.

namespace ondrel {
namespace compiler {

// Marks the calling thread as throughput work (SCHED_BATCH): it keeps its
// share of the processors, but waking it never preempts the thread that is
// running. A worker woken by the UI thread's dispatch then no longer takes
// the UI thread's processor for the rest of its time slice (milliseconds
// in which a UI step would stand still); it starts on an idle processor,
// or at the next tick.
void RunCallingThreadAsBatchWork();

}  // namespace compiler
}  // namespace ondrel
