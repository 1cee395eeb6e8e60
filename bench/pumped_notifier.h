#pragma once

// The "UINotification" service of the pool benchmarks: call backs queue up
// and run on the benchmark's thread while it pumps. Requests come from any
// thread; the waiting pump is woken after the lock is released, as a host's
// event loop would, so that it does not wake only to wait for the lock.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "host/kesh_base.h"
#include "host/ui_notifier.h"

namespace velmorabench {

class CPumpedNotifier final : public kesh::threading::IUIThreadNotifier, public kesh::IBase {
 public:
  using Response = kesh::threading::IUIThreadNotifyResponse;

  static kesh::IBase* Create() { return new CPumpedNotifier(); }

  bool RequestUIThreadNotify(Response* response, unsigned long long, unsigned long long) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(response);
    }
    m_condition.notify_one();
    return true;
  }
  void CancelUIThreadNotify(Response* response) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), response), m_queue.end());
  }
  const char* GetClsName() override { return "velmorabench::CPumpedNotifier"; }

  // Runs call backs as they come, each through run(response), until count
  // reaches target.
  template <class Run>
  void PumpUntil(const std::size_t& count, std::size_t target, Run run) {
    std::deque<Response*> batch;
    while (count < target) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [&] { return !m_queue.empty(); });
        batch.swap(m_queue);
      }
      for (Response* response : batch) run(response);
      batch.clear();
    }
  }
  void PumpUntil(const std::size_t& count, std::size_t target) {
    PumpUntil(count, target, [](Response* response) { response->OnUIThreadNotify(); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::deque<Response*> m_queue;
};

}  // namespace velmorabench
