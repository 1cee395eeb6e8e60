/*
 * Queues call backs and closures from any thread and runs them on whichever thread pumps. Both
 * kinds become an SWork that Enqueue numbers and appends; every pumping call takes work out
 * through RunFront, which lists it in m_running while it runs unlocked. CancelUIThreadNotify
 * relies on that list to wait for a call back in progress. The queue, the list and the quit flag
 * share m_mutex, while observers have a mutex of their own.
 */
#include "host/ui_event_loop.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "host/system.h"

namespace kesh {
namespace threading {

namespace {

constexpr const char* kServiceName = "UINotification";

kesh::IBase* CreateUIEventLoop() { return new CUIEventLoop(); }

}  // namespace

CUIEventLoop::~CUIEventLoop() {
  // Held during the calls below, so an observer that called RemoveNotifierObserver from its call
  // back would lock this mutex twice.
  std::lock_guard<std::mutex> lock(m_observersMutex);
  for (IUIThreadNotifierObserver* observer : m_observers)
    observer->OnUIThreadNotifierDestroyed(this);
}

void CUIEventLoop::AddNotifierObserver(IUIThreadNotifierObserver* observer) {
  if (observer == nullptr) return;
  std::lock_guard<std::mutex> lock(m_observersMutex);
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
    m_observers.push_back(observer);
  }
}

void CUIEventLoop::RemoveNotifierObserver(IUIThreadNotifierObserver* observer) {
  std::lock_guard<std::mutex> lock(m_observersMutex);
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                    m_observers.end());
}

bool CUIEventLoop::RequestUIThreadNotify(IUIThreadNotifyResponse* response, unsigned long long,
                                         unsigned long long) {
  if (response == nullptr) return false;
  SWork work;
  work.m_response = response;
  // Callers post from worker threads, where an exception would end the
  // process: a request that finds no memory is refused instead.
  try {
    Enqueue(std::move(work));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CUIEventLoop::CancelUIThreadNotify(IUIThreadNotifyResponse* response) {
  if (response == nullptr) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  // RunFront moves work from the queue to m_running under this same mutex, so a request is found
  // in one or the other, never in between.
  m_queue.erase(
      std::remove_if(m_queue.begin(), m_queue.end(),
                     [response](const SWork& work) { return work.m_response == response; }),
      m_queue.end());
  // Entries of the calling thread do not count; otherwise a call back that cancels itself would
  // wait for its own return.
  m_workFinished.wait(lock, [&] { return !IsRunningElsewhere(response); });
}

const char* CUIEventLoop::GetClsName() { return "kesh::threading::CUIEventLoop"; }

void CUIEventLoop::PostTask(std::function<void()> task) {
  if (!task) throw std::invalid_argument("CUIEventLoop::PostTask: empty task");
  SWork work;
  work.m_task = std::move(task);
  Enqueue(std::move(work));
}

std::size_t CUIEventLoop::RunPending() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // With work 3 and 4 queued, end is 5; whatever they queue gets 5 or more and stays for a later
  // call. Numbers rise along the queue, so testing the front is enough.
  const std::uint64_t end = m_nextSequence;
  std::size_t ran = 0;
  while (!m_queue.empty() && m_queue.front().m_sequence < end) {
    RunFront(lock);
    ++ran;
  }
  return ran;
}

std::size_t CUIEventLoop::RunUntilIdle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::size_t ran = 0;
  // Work that keeps queueing more work keeps this loop going.
  while (!m_queue.empty()) {
    RunFront(lock);
    ++ran;
  }
  return ran;
}

void CUIEventLoop::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_workQueued.wait(lock, [this] { return m_quit || !m_queue.empty(); });
    // Tested before the queue is touched, so Quit wins over work that is still waiting.
    if (m_quit) break;
    RunFront(lock);
  }
  // Uses up the request, so that the next Run pumps again.
  m_quit = false;
}

bool CUIEventLoop::RunUntil(std::function<bool()> done, double timeoutSeconds) {
  // A negative timeout counts as 0. Even then, work already queued runs and done() is tested again
  // before the answer is false.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Released because done() is caller code and may itself call PostTask or HasPending, which
    // take this mutex.
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) return true;
    if (m_queue.empty()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // With 4 ms left it sleeps at most 4 ms, with 50 ms left at most 10, then done() is asked
      // again.
      m_workQueued.wait_until(lock, std::min(deadline, now + kRecheckInterval));
    }
    // The wait can also end by time or by Quit, with nothing to run.
    if (!m_queue.empty()) RunFront(lock);
  }
}

void CUIEventLoop::Quit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_quit = true;
  // Wakes all, since a thread in RunUntil sleeps on the same condition but ignores m_quit; a
  // single wake-up could go to it and leave Run asleep.
  m_workQueued.notify_all();
}

bool CUIEventLoop::HasPending() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_queue.empty();
}

void CUIEventLoop::Enqueue(SWork work) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Numbered and appended under one lock, which keeps the queue in rising order. A failed append
  // only skips a number.
  work.m_sequence = m_nextSequence++;
  m_queue.push_back(std::move(work));
  m_workQueued.notify_one();
}

void CUIEventLoop::RunFront(std::unique_lock<std::mutex>& lock) {
  SWork work = std::move(m_queue.front());
  m_queue.pop_front();
  const SRunning running{work.m_response, std::this_thread::get_id()};
  // Listed before the lock is released, so a cancelling thread cannot miss it.
  m_running.push_back(running);

  // Takes the lock back and forgets the running call back, also when the
  // work throws, so that cancelling threads are released either way.
  struct SFinish {
    std::unique_lock<std::mutex>& m_lock;
    CUIEventLoop& m_loop;
    SRunning m_running;
    ~SFinish() {
      m_lock.lock();
      auto& list = m_loop.m_running;
      const auto it = std::find_if(list.rbegin(), list.rend(), [this](const SRunning& entry) {
        return entry.m_response == m_running.m_response && entry.m_thread == m_running.m_thread;
      });
      // A call back that pumps the loop can put equal entries in the list; the reverse search
      // picks the newest. The base of a reverse iterator lies one past its element, hence the
      // next: in a list of three with the match last, it erases index 2.
      list.erase(std::next(it).base());
      m_loop.m_workFinished.notify_all();
    }
  } finish{lock, *this, running};

  lock.unlock();
  if (work.m_response != nullptr) {
    work.m_response->OnUIThreadNotify();
  } else {
    work.m_task();
  }
}

bool CUIEventLoop::IsRunningElsewhere(IUIThreadNotifyResponse* response) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(m_running.begin(), m_running.end(), [&](const SRunning& entry) {
    return entry.m_response == response && entry.m_thread != self;
  });
}

void RegisterUINotificationService() {
  kesh::ISystem* system = keshGetSystem();
  if (system == nullptr) return;
  system->RegisterService(kServiceName, &CreateUIEventLoop);
  // Called only to create the loop now; the result is not needed.
  system->GetService(kServiceName);
}

CUIEventLoop* GetUIEventLoop() {
  kesh::ISystem* system = keshGetSystem();
  if (system == nullptr) return nullptr;
  return dynamic_cast<CUIEventLoop*>(system->GetService(kServiceName));
}

}  // namespace threading
}  // namespace kesh
