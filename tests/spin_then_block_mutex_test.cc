// The pool lock's mutex: it excludes under contention, and a thread that
// finds it held longer than its spin waits until it is released.

#include "threadpool/spin_then_block_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "threadpool_test_support.h"

namespace {

using ondrel::compiler::CSpinThenBlockMutex;
using velmora_test::CGate;

TEST(SpinThenBlockMutex, ExcludesUnderContention) {
  CSpinThenBlockMutex mutex;
  long counter = 0;  // plain: only the mutex keeps the increments whole
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<CSpinThenBlockMutex> lock(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(SpinThenBlockMutex, AWaiterPastItsSpinGetsTheLockOnlyWhenReleased) {
  CSpinThenBlockMutex mutex;
  mutex.lock();
  std::atomic<bool> acquired{false};
  CGate started;
  std::thread waiter([&] {
    started.Open();
    std::lock_guard<CSpinThenBlockMutex> lock(mutex);
    acquired = true;
  });
  ASSERT_TRUE(started.Wait());
  // Far longer than the spin: the waiter has given up spinning and sleeps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired);
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(acquired);
}

}  // namespace
