#pragma once

// CAnnotatedMutex: a mutex that clang's thread-safety analysis knows as a
// lock (libstdc++'s and Boost's mutexes carry no annotations), with its
// scoped lock CAnnotatedLock and its scoped release CAnnotatedUnlock. They
// behave exactly as the native mutex and std::unique_lock do; only the
// analysis sees more.
//
// A condition variable waits on the native lock: CAnnotatedLock::ForWait
// gives the std::unique_lock it holds. The analysis counts the lock as held
// through the wait (the wait gives it back before it returns); a predicate
// that reads guarded state is written as a lambda that requires the lock.

#include <mutex>

#include "locking/thread_annotations.h"

namespace ondrel {
namespace compiler {

template <typename TNative = std::mutex>
class VELMORA_CAPABILITY("mutex") CAnnotatedMutex {
 public:
  CAnnotatedMutex() = default;
  CAnnotatedMutex(const CAnnotatedMutex&) = delete;
  CAnnotatedMutex& operator=(const CAnnotatedMutex&) = delete;

  void lock() VELMORA_ACQUIRE() { m_native.lock(); }
  void unlock() VELMORA_RELEASE() { m_native.unlock(); }
  TNative& Native() { return m_native; }

 private:
  TNative m_native;
};

// Holds the mutex from construction to destruction; Unlock and Lock give
// it up and take it again in between, as std::unique_lock's do.
template <typename TNative = std::mutex>
class VELMORA_SCOPED_CAPABILITY CAnnotatedLock {
 public:
  explicit CAnnotatedLock(CAnnotatedMutex<TNative>& mutex) VELMORA_ACQUIRE(mutex)
      : m_lock(mutex.Native()) {}
  ~CAnnotatedLock() VELMORA_RELEASE() {}
  CAnnotatedLock(const CAnnotatedLock&) = delete;
  CAnnotatedLock& operator=(const CAnnotatedLock&) = delete;

  void Unlock() VELMORA_RELEASE() { m_lock.unlock(); }
  void Lock() VELMORA_ACQUIRE() { m_lock.lock(); }
  // The native lock, for a condition variable's wait.
  std::unique_lock<TNative>& ForWait() { return m_lock; }

 private:
  std::unique_lock<TNative> m_lock;
};

// Gives up a mutex that the caller holds for the object's lifetime, and
// takes it again on destruction (also when an exception leaves the scope).
template <typename TNative = std::mutex>
class VELMORA_SCOPED_CAPABILITY CAnnotatedUnlock {
 public:
  explicit CAnnotatedUnlock(CAnnotatedMutex<TNative>& mutex) VELMORA_RELEASE(mutex)
      : m_mutex(mutex) {
    m_mutex.unlock();
  }
  // Marked as a release: for a scoped object the analysis reads it as
  // "undo what the constructor did".
  ~CAnnotatedUnlock() VELMORA_RELEASE() { m_mutex.lock(); }
  CAnnotatedUnlock(const CAnnotatedUnlock&) = delete;
  CAnnotatedUnlock& operator=(const CAnnotatedUnlock&) = delete;

 private:
  CAnnotatedMutex<TNative>& m_mutex;
};

}  // namespace compiler
}  // namespace ondrel
