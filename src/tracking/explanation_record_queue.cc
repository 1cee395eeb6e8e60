/*
 * Collects explanation records by file name and writes them in batches on the upkeep thread, with
 * their encoding started earlier on a second thread. Add puts a record in m_waiting and posts a
 * WriteWaiting job unless one is already queued and not started. Read looks in that map before the
 * disk, and an entry leaves the map only after its write has ended.
 */
#include "tracking/explanation_record_queue.h"

#include <new>
#include <utility>
#include <vector>

namespace ondrel {
namespace compiler {

CExplanationRecordQueue::CExplanationRecordQueue(IFileSystem& fileSystem, std::string folder,
                                                 CCacheUpkeepThread& upkeep, std::size_t capacity)
    : m_records(fileSystem, std::move(folder)), m_upkeep(upkeep), m_capacity(capacity) {}

std::shared_ptr<CWaitingExplanationRecord> CExplanationRecordQueue::Prepare(
    SExplanationRecord record) {
  auto waiting = std::make_shared<CWaitingExplanationRecord>(std::move(record));
  try {
    // The weak pointer lets a record that was dropped or replaced be freed at once; its job then
    // finds nothing to encode.
    m_encoder.Post([weak = std::weak_ptr<CWaitingExplanationRecord>(waiting)] {
      if (const auto record = weak.lock()) record->Encode();
    });
  } catch (const std::bad_alloc&) {
    // Encoded when it is written instead.
  }
  return waiting;
}

bool CExplanationRecordQueue::Add(const std::string& name, SExplanationRecord record) {
  return Add(name, Prepare(std::move(record)));
}

bool CExplanationRecordQueue::Add(const std::string& name,
                                  std::shared_ptr<CWaitingExplanationRecord> waiting) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(name);
    if (found != m_waiting.end()) {
      // Replacing needs no free place: with 1024 of 1024 waiting, a known name still gets its
      // newer record, while a new name is dropped.
      found->second = std::move(waiting);
    } else if (m_waiting.size() >= m_capacity) {
      ++m_dropped;
      return false;
    } else {
      m_waiting.emplace(name, std::move(waiting));
    }
    post = !m_writePosted;
    m_writePosted = true;
  }
  if (!post) return true;
  try {
    m_upkeep.Post([self = shared_from_this()] { self->WriteWaiting(); });
  } catch (...) {
    // The record waits for the next Add to post the job.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Left true, the flag would make each later Add count on a job that was never queued.
    m_writePosted = false;
    throw;
  }
  return true;
}

CExplanationRecords::EReadResult CExplanationRecordQueue::Read(const std::string& name,
                                                               SExplanationRecord& record) {
  std::shared_ptr<CWaitingExplanationRecord> waiting;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(name);
    if (found != m_waiting.end()) waiting = found->second;
  }
  if (waiting == nullptr) return m_records.Read(name, record);
  return waiting->Read(record) ? CExplanationRecords::EReadResult::eRead
                               : CExplanationRecords::EReadResult::eDamaged;
}

std::uint64_t CExplanationRecordQueue::GetDroppedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

void CExplanationRecordQueue::WriteWaiting() {
  std::vector<std::pair<std::string, std::shared_ptr<CWaitingExplanationRecord>>> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lowered under the same lock as the copy: a record added after the copy finds false and posts
    // a job of its own.
    m_writePosted = false;
    batch.assign(m_waiting.begin(), m_waiting.end());
  }
  for (const auto& [name, record] : batch) {
    // A record that cannot be written is only not there: an explanation
    // then says less.
    m_records.Write(name, record->GetBytes());
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(name);
    // If Add put record B under the name while A was being written, the pointers differ and B
    // stays for the next job.
    if (found != m_waiting.end() && found->second == record) m_waiting.erase(found);
  }
}

}  // namespace compiler
}  // namespace ondrel
