/*
 * Copies the live counters one by one into a plain record for the caller.
 */
#include "remote/remote_counters.h"

namespace ondrel {
namespace compiler {

// No lock covers the set: a snapshot taken while Send is counting can include the new upload in
// m_uploads but not yet its bytes in m_bytesWritten.
kesh::fwk::SRemoteCacheCounters CRemoteCounters::Snapshot() const {
  kesh::fwk::SRemoteCacheCounters counters;
  counters.m_hits = m_hits.load(std::memory_order_relaxed);
  counters.m_misses = m_misses.load(std::memory_order_relaxed);
  counters.m_uploads = m_uploads.load(std::memory_order_relaxed);
  counters.m_droppedUploads = m_droppedUploads.load(std::memory_order_relaxed);
  counters.m_errors = m_errors.load(std::memory_order_relaxed);
  counters.m_timeouts = m_timeouts.load(std::memory_order_relaxed);
  counters.m_damaged = m_damaged.load(std::memory_order_relaxed);
  counters.m_bytesRead = m_bytesRead.load(std::memory_order_relaxed);
  counters.m_bytesWritten = m_bytesWritten.load(std::memory_order_relaxed);
  return counters;
}

}  // namespace compiler
}  // namespace ondrel
