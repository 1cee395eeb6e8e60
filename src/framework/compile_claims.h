#pragma once

// Claims against duplicate compiles. Before a process compiles an item that
// no cache tier could serve, it claims the item's cache name (the factory's
// MakeCacheName, without ".bin"); a process that misses on the same name
// while the claim is held waits for the holder's result instead of compiling
// it as well. One implementation locks a file per cache name in the cache
// folder (the processes of one machine); another keeps the claims on a
// shared server (every machine of a team).
//
// Threads: TryClaim and WaitForResult run on compile tasks' workers, never
// on the UI thread, and may be called by several workers at once. A claim is
// destroyed on the UI thread, after its task delivered: its destructor must
// not wait for a server (one that talks to a server hands the release to a
// thread of its own).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kesh {
namespace fwk {

// Raised, from any thread, when the request that a wait serves is aborted
// (its handle left it or was destroyed): the wait ends at once.
class CClaimAbort {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_raised = true;
    }
    m_changed.notify_all();
  }
  bool IsRaised() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raised;
  }
  // Sleeps for duration, or less when it is raised meanwhile; whether it is
  // raised.
  bool SleepFor(std::chrono::milliseconds duration) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, duration, [this] { return m_raised; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_raised = false;  // guarded by m_mutex
};

// One process's claim on one cache name. While it exists its holder is
// taken to be compiling the name's result: a claim that expires is renewed
// by the implementation itself (a server's, on a thread of its own) until
// the claim is destroyed. Destroying it releases the claim (a server's only
// while it is still this holder's: compare and delete). The holder destroys
// it once it has stored its result, when its compile failed (nothing is
// stored) and when it was aborted. A holder that dies loses its claim when
// the kernel drops its lock or when the claim's life runs out.
class ICompileClaim {
 public:
  virtual ~ICompileClaim() = default;
};

enum class EClaimResult {
  eClaimed,        // the claim is this process's now: compile, store, then destroy it
  eHeldElsewhere,  // another process holds it: WaitForResult
  eUnavailable,    // no claim can be had (an unwritable folder, a lock file that is not
                   // this user's plain file, a server that is down): compile without one
};

enum class EClaimWait {
  eResultArrived,  // a result is stored under the name: look it up and verify it like
                   // any cache file; one that does not serve is compiled
  eClaimEnded,     // the claim ended with nothing stored (its holder failed, was
                   // aborted or died): TryClaim again
  eTimedOut,       // the claim outlived the claim's life: compile without a claim
  eAborted,        // abort was raised: the request is given up
};

class ICompileClaims {
 public:
  virtual ~ICompileClaims() = default;
  // Claims name for this process without waiting; claim is set on eClaimed.
  virtual EClaimResult TryClaim(const std::string& name, std::unique_ptr<ICompileClaim>& claim) = 0;
  // While another process holds the claim on name, waits (polling with
  // back-off, or woken by a notification) until a result is stored under
  // the name, the claim ends, the claim's life (the longest wait for one
  // holder, the implementation's setting) has passed, or abort is raised.
  virtual EClaimWait WaitForResult(const std::string& name, const CClaimAbort& abort) = 0;
};

}  // namespace fwk
}  // namespace kesh
