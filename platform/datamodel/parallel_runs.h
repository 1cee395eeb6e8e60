#pragma once

// Work on many independent elements, in short runs that a few threads take
// as each becomes free: for a library's load, where each item's content
// digest costs a few microseconds (a compound far more than a value item)
// and reads nothing that another item's work writes. Few elements stay on
// the calling thread, where starting threads would cost more than it saves.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace ondrel {
namespace datamodel {

// Elements per thread below which another thread is not worth starting.
constexpr std::size_t kElementsPerThread = 512;
// At most this many threads work at once, the calling one among them.
constexpr std::size_t kMostThreads = 8;
// Elements a thread takes at a time.
constexpr std::size_t kRunLength = 32;

// Calls work(begin, end) for runs that together cover [0, count) once, on
// the calling thread and up to kMostThreads - 1 others, and returns when
// every run is done. work must not throw. Threads that cannot be started
// leave their share to those that were.
template <typename Work>
void ForEachRun(std::size_t count, const Work& work) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers =
      std::max<std::size_t>(1, std::min({cores, kMostThreads, count / kElementsPerThread})) - 1;
  std::atomic<std::size_t> next{0};
  const auto takeRuns = [&] {
    for (std::size_t begin = next.fetch_add(kRunLength); begin < count;
         begin = next.fetch_add(kRunLength))
      work(begin, std::min(count, begin + kRunLength));
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(helpers);
    while (threads.size() < helpers) threads.emplace_back(takeRuns);
  } catch (const std::exception&) {
    // Fewer helpers: the runs are shared among the threads there are.
  }
  takeRuns();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace datamodel
}  // namespace ondrel
