/*
 * Keeps one record in one of two forms, and a non-null m_decoded tells that it is still the
 * decoded one. The switch to bytes happens once, under the mutex, and Read serves the record from
 * whichever form it finds.
 */
#include "tracking/waiting_explanation_record.h"

#include <utility>

namespace ondrel {
namespace compiler {

CWaitingExplanationRecord::CWaitingExplanationRecord(SExplanationRecord record)
    : m_decoded(std::make_unique<SExplanationRecord>(std::move(record))) {}

void CWaitingExplanationRecord::Encode() {
  std::unique_ptr<SExplanationRecord> decoded;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_decoded == nullptr) return;
    m_bytes = EncodeExplanationRecord(*m_decoded);
    decoded = std::move(m_decoded);
  }
  // The decoded form is freed outside the lock: a reader need not wait.
}

const std::vector<unsigned char>& CWaitingExplanationRecord::GetBytes() {
  Encode();
  // Returned without the lock: once Encode is back m_decoded is null, so no later call writes
  // m_bytes.
  return m_bytes;
}

bool CWaitingExplanationRecord::Read(SExplanationRecord& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_decoded == nullptr) return DecodeExplanationRecord(m_bytes, record);
  record = *m_decoded;
  return true;
}

}  // namespace compiler
}  // namespace ondrel
