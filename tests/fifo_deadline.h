#pragma once

// A deadline for code that might open a FIFO and wait for a writer: once
// the deadline passes, a guard thread opens the FIFO for writing again and
// again, which lets such a wait (in this process or another) return, and
// the guard reports that the deadline passed. A test that would hang
// therefore fails instead.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testfiles {

class CFifoDeadline {
 public:
  explicit CFifoDeadline(std::string fifo, std::chrono::seconds limit = std::chrono::seconds(5))
      : m_thread([this, fifo, limit] { Guard(fifo, limit); }) {}
  ~CFifoDeadline() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  CFifoDeadline(const CFifoDeadline&) = delete;
  CFifoDeadline& operator=(const CFifoDeadline&) = delete;

  // Whether something was still waiting on the FIFO at the deadline.
  bool Passed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passed;
  }

 private:
  void Guard(const std::string& fifo, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_changed.wait_for(lock, limit, [this] { return m_stopped; })) return;
    m_passed = true;
    while (!m_stopped) {
      // Succeeds only while a reader waits; its open then returns.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stopped; });
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopped = false;  // guarded by m_mutex
  bool m_passed = false;   // guarded by m_mutex
  std::thread m_thread;    // last: starts after the members it uses
};

}  // namespace testfiles
