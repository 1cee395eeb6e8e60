/*
 * Runs ForEachRun over counts from zero to several threads' worth and tallies visits per index, so
 * that a gap, an overlap or an overrun shows.
 */
#include "datamodel/parallel_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace {

using ondrel::datamodel::ForEachRun;
using ondrel::datamodel::kElementsPerThread;
using ondrel::datamodel::kRunLength;

TEST(ParallelRunsTest, EveryElementIsWorkedOnOnceWhateverTheCount) {
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, kRunLength, kRunLength + 1, kElementsPerThread - 1,
        2 * kElementsPerThread, 9 * kElementsPerThread + 7}) {
    SCOPED_TRACE(count);
    // One slot more than count, zeroed by make_unique: a run that goes one too far is counted
    // there, not written out of bounds.
    const auto visits = std::make_unique<std::atomic<int>[]>(count + 1);
    std::atomic<bool> emptyOrBackwards{false};
    ForEachRun(count, [&](std::size_t begin, std::size_t end) {
      // Also set when a run ends past count.
      if (begin >= end || end > count) emptyOrBackwards = true;
      for (std::size_t i = begin; i < end && i <= count; ++i) ++visits[i];
    });
    EXPECT_FALSE(emptyOrBackwards);
    // Counting the indices visited exactly once catches both skipped and repeated ones.
    std::size_t once = 0;
    for (std::size_t i = 0; i < count; ++i) once += visits[i] == 1 ? 1 : 0;
    EXPECT_EQ(once, count);
    EXPECT_EQ(visits[count], 0);  // nothing past the end
  }
}

}  // namespace
