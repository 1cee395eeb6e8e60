#pragma once

// The waits of support/deadline.h as GoogleTest assertions: every wait of a
// test has a deadline, and one that runs out fails the test with a message
// naming what it waited for. The pumping helper serves every suite: it
// drives anything with RunUntil(done, seconds), the host's UI event loop or
// a test notifier.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/deadline.h"

namespace velmora_test {

template <class Loop>
[[nodiscard]] ::testing::AssertionResult PumpUntil(Loop& loop, const std::function<bool()>& done,
                                                   const std::string& what,
                                                   double seconds = kTestDeadlineSeconds) {
  const CWaitOutcome outcome = PumpFor(loop, done, what, seconds);
  if (outcome) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << outcome.Failure();
}

// Waits until done(), set by other threads, holds; checks every millisecond.
[[nodiscard]] inline ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                                          const std::string& what) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kTestDeadlineSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "gave up after " << kTestDeadlineSeconds << " s waiting for " << what;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velmora_test
