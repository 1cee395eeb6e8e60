#pragma once

// CUploadQueue: the remote tier's uploads, sent one after the other by a
// thread of the queue's own (started with the first upload), so that no
// compile and no UI step waits for a server. The queue holds a bounded
// number of uploads: one more is refused, and the caller counts it dropped.
// Releases of claims are always taken, and keep their place in the order.
//
// Threads: Push, Flush and the destructor on any one thread (the UI
// thread); the sender runs on the queue's thread. The state is guarded by
// m_mutex.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel {
namespace compiler {

struct SUpload {
  std::string m_name;  // the cache name
  std::vector<unsigned char> m_bytes;
  // Not empty: no upload, but the release of this process's claim on the
  // name (compile claims), sent after every upload queued before it.
  std::string m_claimToken;
};

class CUploadQueue {
 public:
  using Sender = std::function<void(const SUpload&)>;
  // The sender is called on the queue's thread for each upload in turn.
  CUploadQueue(std::size_t capacity, Sender sender);
  // Stops the thread after the upload being sent; what waits is discarded
  // (call Flush first to send it).
  ~CUploadQueue();
  CUploadQueue(const CUploadQueue&) = delete;
  CUploadQueue& operator=(const CUploadQueue&) = delete;

  // False when the queue is full: the upload (never a release) is not taken.
  bool Push(SUpload upload);
  // Waits until nothing waits and nothing is being sent, or until the
  // deadline; returns how many uploads were still waiting then, and
  // discards them (the one being sent, if any, goes on).
  std::size_t Flush(std::chrono::steady_clock::time_point deadline);
  // Whether an upload is being sent.
  bool IsSending() const;

 private:
  void Run();

  const std::size_t m_capacity;
  const Sender m_sender;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<SUpload> m_waiting;  // guarded by m_mutex
  bool m_sending = false;         // guarded by m_mutex
  bool m_stopping = false;        // guarded by m_mutex
  std::thread m_thread;           // started by the first Push
};

}  // namespace compiler
}  // namespace ondrel
