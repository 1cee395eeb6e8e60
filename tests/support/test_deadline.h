#pragma once

// Every wait of a test has a deadline: a wait that runs out fails the test
// with a message naming what it waited for, so that a fault shows as a
// failure, never as a hung run. The pumping helper serves every suite: it
// drives anything with RunUntil(done, seconds), the host's UI event loop or
// a test notifier.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace velmora_test {

// How long a test waits for work on other threads or in the UI loop.
constexpr double kTestDeadlineSeconds = 30.0;

template <class Loop>
[[nodiscard]] ::testing::AssertionResult PumpUntil(Loop& loop, const std::function<bool()>& done,
                                                   const std::string& what,
                                                   double seconds = kTestDeadlineSeconds) {
  if (loop.RunUntil(done, seconds)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "gave up after " << seconds
                                       << " s of pumping the UI loop, waiting for " << what;
}

// Waits until done(), set by other threads, holds; checks every millisecond.
[[nodiscard]] inline ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                                         const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(kTestDeadlineSeconds);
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
