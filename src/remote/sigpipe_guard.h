#pragma once

// CSigpipeGuard: while it lives, SIGPIPE is blocked on the calling thread,
// and a SIGPIPE that a write to a closed socket raised meanwhile is taken
// off the thread's pending signals before the old mask comes back. hiredis
// writes with write(2), without MSG_NOSIGNAL: a server that drops the
// connection would otherwise end the process. Made and destroyed on one
// thread, around each exchange with a server.

#include <signal.h>

namespace ondrel {
namespace compiler {

class CSigpipeGuard {
 public:
  CSigpipeGuard();
  ~CSigpipeGuard();
  CSigpipeGuard(const CSigpipeGuard&) = delete;
  CSigpipeGuard& operator=(const CSigpipeGuard&) = delete;

 private:
  sigset_t m_oldMask;
  bool m_wasPending = false;  // a SIGPIPE was pending before: it is not ours to take
  bool m_wasBlocked = false;  // the thread had it blocked already
};

}  // namespace compiler
}  // namespace ondrel
