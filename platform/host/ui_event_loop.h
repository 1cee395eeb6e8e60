#pragma once

// CUIEventLoop: the host's "UINotification" service and the event loop of the
// host's UI thread. RequestUIThreadNotify and PostTask queue work from any
// thread; the work runs, in the order it was queued, only on a thread that
// pumps the loop (RunPending, RunUntilIdle, RunUntil or Run), never inside the
// call that queued it. The command-line host pumps it on its main thread;
// tests pump it by hand.
//
// The loop does not own the response objects. An object that may still be
// queued cancels its requests before it goes (CancelUIThreadNotify), which
// also waits for a call back of it running on another thread; so it must not
// cancel while holding a lock that its call back takes.
//
// A call back that throws: the exception leaves the pumping call; the loop
// stays usable and keeps the requests not yet run.
//
// The loop tells its observers (IUIThreadNotifierLifetime) when it is
// destroyed, so that a pool created before it stops calling it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/kesh_base.h"
#include "host/ui_notifier.h"

namespace kesh {
namespace threading {

class KESH_HOST_API CUIEventLoop : public IUIThreadNotifier,
                                   public IUIThreadNotifierLifetime,
                                   public kesh::IBase {
 public:
  CUIEventLoop() = default;
  CUIEventLoop(const CUIEventLoop&) = delete;
  CUIEventLoop& operator=(const CUIEventLoop&) = delete;
  // Tells the observers first, then drops what is still queued. No thread
  // may pump or queue meanwhile.
  ~CUIEventLoop() override;

  // Queues one call of response->OnUIThreadNotify(); false for a null
  // response, and when there is no memory to queue it (nothing is queued
  // then). The arguments are reserved. Any thread; never throws.
  bool RequestUIThreadNotify(IUIThreadNotifyResponse* response, unsigned long long arg1,
                             unsigned long long arg2) override;
  // Drops the queued requests of response. If a call back of response runs
  // on another thread, waits until it returns; from inside that call back
  // (same thread) it only drops the queued ones. Any thread.
  void CancelUIThreadNotify(IUIThreadNotifyResponse* response) override;

  void AddNotifierObserver(IUIThreadNotifierObserver* observer) override;
  void RemoveNotifierObserver(IUIThreadNotifierObserver* observer) override;

  const char* GetClsName() override;

  // Queues a host closure; throws std::invalid_argument for an empty one.
  // Any thread.
  void PostTask(std::function<void()> task);

  // The pumping calls; each runs work on the calling thread.
  // Runs the work queued before the call (not what it queues meanwhile);
  // returns how much ran.
  std::size_t RunPending();
  // Runs work until the queue is empty, including work queued meanwhile;
  // returns how much ran.
  std::size_t RunUntilIdle();
  // Runs work as it comes, sleeping while the queue is empty, until Quit.
  void Run();
  // Runs work until done() is true (checked before and after each piece of
  // work, and at least every kRecheckInterval while idle, for conditions that
  // other threads change without queueing work) or the time is up. True when
  // done() became true; false on time-out.
  bool RunUntil(std::function<bool()> done, double timeoutSeconds);

  // Makes the current Run return after the work it is running, or the next
  // Run return at once if none is running. Work left queued stays queued.
  // Any thread.
  void Quit();

  // Whether work is queued. Any thread.
  bool HasPending();

  static constexpr std::chrono::milliseconds kRecheckInterval{10};

 private:
  struct SWork {
    std::uint64_t m_sequence = 0;
    IUIThreadNotifyResponse* m_response = nullptr;  // null for a host closure
    std::function<void()> m_task;                   // empty for a call back
  };
  struct SRunning {
    IUIThreadNotifyResponse* m_response;
    std::thread::id m_thread;
  };

  // Queues work under the lock and wakes one pumping thread.
  void Enqueue(SWork work);
  // Takes the front of the queue and runs it with the lock released; the
  // lock is held again when this returns or throws.
  void RunFront(std::unique_lock<std::mutex>& lock);
  bool IsRunningElsewhere(IUIThreadNotifyResponse* response) const;

  // Guards m_observers; taken before an observer's own locks, never while
  // m_mutex is held.
  std::mutex m_observersMutex;
  std::vector<IUIThreadNotifierObserver*> m_observers;

  std::mutex m_mutex;
  // Signalled when work is queued or Quit is called.
  std::condition_variable m_workQueued;
  // Signalled when a piece of work has finished running.
  std::condition_variable m_workFinished;
  // Guarded by m_mutex:
  std::deque<SWork> m_queue;
  std::uint64_t m_nextSequence = 0;
  std::vector<SRunning> m_running;  // call backs running now, one per pumping thread
  bool m_quit = false;
};

// Registers the creator of a new CUIEventLoop under "UINotification" with the
// host's registry and creates the loop at once, so that it is older than the
// services that look it up later and outlives them at shut-down (services go
// newest first). Does nothing when the system is not initialised; keeps the
// service already registered under the name.
KESH_HOST_API void RegisterUINotificationService();
// The "UINotification" service if it is a CUIEventLoop (created on first
// demand), else null.
KESH_HOST_API CUIEventLoop* GetUIEventLoop();

}  // namespace threading
}  // namespace kesh
