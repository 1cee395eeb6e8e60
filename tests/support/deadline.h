#pragma once

// Waits with a deadline for every program of the tree that drives the
// plug-in (test suites, fuzz targets, benchmarks): a wait that runs out says
// what it waited for and for how long, so that a fault shows as a failure,
// never as a hung run. Needs nothing of GoogleTest; support/test_deadline.h
// gives the suites the same waits as assertions.

#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace velmora_test {

// How long a test waits for work on other threads or in the UI loop.
constexpr double kTestDeadlineSeconds = 30.0;

// What a wait came to: the condition held in time, or the wait gave up, and
// Failure() says on what.
class CWaitOutcome {
 public:
  static CWaitOutcome Met() { return CWaitOutcome(true, std::string()); }
  static CWaitOutcome GaveUp(std::string failure) {
    return CWaitOutcome(false, std::move(failure));
  }

  explicit operator bool() const { return m_met; }
  const std::string& Failure() const { return m_failure; }

 private:
  CWaitOutcome(bool met, std::string failure) : m_met(met), m_failure(std::move(failure)) {}

  bool m_met;
  std::string m_failure;  // empty when met
};

// Drives loop until done() holds, for `seconds` at most. Loop is anything
// with RunUntil(done, seconds): the host's UI event loop or a test notifier.
template <class Loop>
[[nodiscard]] CWaitOutcome PumpFor(Loop& loop, const std::function<bool()>& done,
                                   const std::string& what, double seconds = kTestDeadlineSeconds) {
  if (loop.RunUntil(done, seconds)) return CWaitOutcome::Met();
  std::ostringstream failure;
  failure << "gave up after " << seconds << " s of pumping the UI loop, waiting for " << what;
  return CWaitOutcome::GaveUp(failure.str());
}

}  // namespace velmora_test
