/*
 * Push appends entries under the lock, and Run takes them from the front and calls the sender with
 * the lock released, so a slow send does not block Push. Run and Flush wait on the same condition
 * variable for different conditions, hence notify_all.
 */
#include "remote/upload_queue.h"

#include <utility>

namespace ondrel {
namespace compiler {

CUploadQueue::CUploadQueue(std::size_t capacity, Sender sender)
    : m_capacity(capacity), m_sender(std::move(sender)) {}

CUploadQueue::~CUploadQueue() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_waiting.clear();
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CUploadQueue::Push(SUpload upload) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.size() >= m_capacity && upload.m_claimToken.empty()) return false;
    m_waiting.push_back(std::move(upload));
    // The new thread's Run first waits for m_mutex, until this block ends.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  m_changed.notify_all();
  return true;
}

std::size_t CUploadQueue::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_until(lock, deadline, [this] { return m_waiting.empty() && !m_sending; });
  const std::size_t left = m_waiting.size();
  m_waiting.clear();
  return left;
}

bool CUploadQueue::IsSending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sending;
}

void CUploadQueue::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
    if (m_stopping) return;
    SUpload upload = std::move(m_waiting.front());
    m_waiting.pop_front();
    // Set under the same lock as the pop, so Flush cannot see an empty, idle queue while this
    // entry is still unsent.
    m_sending = true;
    lock.unlock();
    m_sender(upload);
    lock.lock();
    m_sending = false;
    m_changed.notify_all();
  }
}

}  // namespace compiler
}  // namespace ondrel
