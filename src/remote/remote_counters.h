#pragma once

// CRemoteCounters: the remote tier's counters, added to from worker threads
// and the upload thread, read as one record. Any thread.

#include <atomic>
#include <cstdint>

#include "framework/remote_cache.h"

namespace ondrel {
namespace compiler {

class CRemoteCounters {
 public:
  using Field = std::atomic<std::uint64_t> CRemoteCounters::*;

  void Add(Field field, std::uint64_t n = 1) {
    (this->*field).fetch_add(n, std::memory_order_relaxed);
  }
  kesh::fwk::SRemoteCacheCounters Snapshot() const;

  std::atomic<std::uint64_t> m_hits{0};
  std::atomic<std::uint64_t> m_misses{0};
  std::atomic<std::uint64_t> m_uploads{0};
  std::atomic<std::uint64_t> m_droppedUploads{0};
  std::atomic<std::uint64_t> m_errors{0};
  std::atomic<std::uint64_t> m_timeouts{0};
  std::atomic<std::uint64_t> m_damaged{0};
  std::atomic<std::uint64_t> m_bytesRead{0};
  std::atomic<std::uint64_t> m_bytesWritten{0};
};

}  // namespace compiler
}  // namespace ondrel
