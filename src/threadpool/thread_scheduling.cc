#include "threadpool/thread_scheduling.h"

#include <pthread.h>
#include <sched.h>

namespace ondrel {
namespace compiler {

void RunCallingThreadAsBatchWork() {
  const sched_param parameters{};  // SCHED_BATCH takes priority 0
  // A hint to the scheduler: a thread left as it was works the same, only
  // with UI steps that a woken worker may hold up.
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

}  // namespace compiler
}  // namespace ondrel
