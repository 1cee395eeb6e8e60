#pragma once

// The thread pool's self-test scenarios one at a time, for a host that
// reports each (velmora selftest --scenario N, --quick). The "ThreadPool"
// service offers it beside IThreadPool.

#include <cstddef>

#include "framework/export.h"

namespace kesh {
namespace fwk {

class VELMORA_EXPORT IThreadPoolSelfTest {
 public:
  virtual ~IThreadPoolSelfTest() = default;
  // Runs scenario `number` (1 to 9) of the self-test on the started pool;
  // `quick` lowers the counts of scenarios 6 to 9 to a few batches. The
  // calling thread drives the pool's UI work meanwhile and must be the only
  // one that does. Returns how many tasks completed. Throws
  // std::invalid_argument for another number, and std::runtime_error if the
  // pool refuses a task or stops before one completes (the tasks still
  // outstanding are aborted and waited for first).
  virtual std::size_t RunSelfTestScenario(int number, bool quick) = 0;
};

}  // namespace fwk
}  // namespace kesh
