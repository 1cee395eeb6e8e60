#include "threadpool/spin_then_block_mutex.h"

#include <chrono>

namespace ondrel {
namespace compiler {

namespace {

// Longer than the pool lock is held for a report or a dispatch's
// bookkeeping, shorter than a sleep and a wake-up on a busy machine.
constexpr std::chrono::microseconds kSpinBeforeBlocking{20};

}  // namespace

void CSpinThenBlockMutex::SpinThenLock() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + kSpinBeforeBlocking;
  while (Clock::now() < end) {
    if (m_native.try_lock()) return;
  }
  m_native.lock();
}

}  // namespace compiler
}  // namespace ondrel
