/*
 * The constructor blocks SIGPIPE and records the thread's earlier state; the destructor uses that
 * record to undo only what happened since.
 */
#include "remote/sigpipe_guard.h"

#include <pthread.h>
#include <time.h>

namespace ondrel {
namespace compiler {

namespace {

sigset_t SigpipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool IsSigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

CSigpipeGuard::CSigpipeGuard() {
  const sigset_t set = SigpipeSet();
  pthread_sigmask(SIG_BLOCK, &set, &m_oldMask);
  m_wasBlocked = sigismember(&m_oldMask, SIGPIPE) == 1;
  m_wasPending = IsSigpipePending();
}

CSigpipeGuard::~CSigpipeGuard() {
  // This must come before the unblocking below, which would deliver a pending SIGPIPE. The zero
  // timeout makes sigtimedwait return at once.
  if (!m_wasPending && IsSigpipePending()) {
    const sigset_t set = SigpipeSet();
    const timespec now{0, 0};
    sigtimedwait(&set, nullptr, &now);
  }
  if (!m_wasBlocked) {
    const sigset_t set = SigpipeSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace compiler
}  // namespace ondrel
