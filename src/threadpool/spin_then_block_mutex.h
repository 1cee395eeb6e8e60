#pragma once

// CSpinThenBlockMutex: a mutex that a thread finding it held tries again
// for up to 20 us before it sleeps on it. Meant for the pool lock, which a
// report or a dispatch holds for less time than putting a thread to sleep
// and waking it again takes (a woken waiter would find the lock long free);
// a holder that keeps it longer costs a waiter one bounded spin, then an
// ordinary wait. Meets the standard's Lockable requirements (lock,
// try_lock, unlock); condition variables wait on it through
// std::condition_variable_any. Any thread may use it.

#include <mutex>

namespace ondrel {
namespace compiler {

class CSpinThenBlockMutex {
 public:
  CSpinThenBlockMutex() = default;
  CSpinThenBlockMutex(const CSpinThenBlockMutex&) = delete;
  CSpinThenBlockMutex& operator=(const CSpinThenBlockMutex&) = delete;

  void lock() {
    if (!m_native.try_lock()) SpinThenLock();
  }
  bool try_lock() { return m_native.try_lock(); }
  void unlock() { m_native.unlock(); }

 private:
  void SpinThenLock();

  std::mutex m_native;
};

}  // namespace compiler
}  // namespace ondrel
