#include "tracking/explanation_record_queue.h"

#include <utility>
#include <vector>

namespace ondrel {
namespace compiler {

CExplanationRecordQueue::CExplanationRecordQueue(IFileSystem& fileSystem, std::string folder,
                                                 CCacheUpkeepThread& upkeep, std::size_t capacity)
    : m_records(fileSystem, std::move(folder)), m_upkeep(upkeep), m_capacity(capacity) {}

bool CExplanationRecordQueue::Add(const std::string& name, SExplanationRecord record) {
  auto waiting = std::make_shared<const SExplanationRecord>(std::move(record));
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(name);
    if (found != m_waiting.end()) {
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
    m_writePosted = false;
    throw;
  }
  return true;
}

CExplanationRecords::EReadResult CExplanationRecordQueue::Read(const std::string& name,
                                                               SExplanationRecord& record) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(name);
    if (found != m_waiting.end()) {
      record = *found->second;
      return CExplanationRecords::EReadResult::eRead;
    }
  }
  return m_records.Read(name, record);
}

std::uint64_t CExplanationRecordQueue::GetDroppedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

void CExplanationRecordQueue::WriteWaiting() {
  std::vector<std::pair<std::string, std::shared_ptr<const SExplanationRecord>>> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writePosted = false;
    batch.assign(m_waiting.begin(), m_waiting.end());
  }
  for (const auto& [name, record] : batch) {
    // A record that cannot be written is only not there: an explanation
    // then says less.
    m_records.Write(name, *record);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_waiting.find(name);
    if (found != m_waiting.end() && found->second == record) m_waiting.erase(found);
  }
}

}  // namespace compiler
}  // namespace ondrel
