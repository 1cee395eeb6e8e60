#pragma once

// CWaitingExplanationRecord: an explanation record on its way to disk. It is
// handed over decoded (as the save makes it, on the UI thread) and encoded
// soon after on another thread, so that while many wait for the cache
// upkeep thread each holds its bytes, a third of its decoded size, and the
// UI thread neither encodes nor frees the decoded form. Whoever needs the
// bytes first encodes it; after that the bytes never change. Any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "tracking/explanation_record.h"

namespace ondrel {
namespace compiler {

class CWaitingExplanationRecord {
 public:
  explicit CWaitingExplanationRecord(SExplanationRecord record);

  // Encodes the record and lets its decoded form go; nothing once done.
  void Encode();
  // The encoded record (EncodeExplanationRecord; empty when it could not be
  // encoded), encoding it now if that has not been done.
  const std::vector<unsigned char>& GetBytes();
  // The record, decoded; false when it cannot be read back.
  bool Read(SExplanationRecord& record);

 private:
  std::mutex m_mutex;
  // Guarded by m_mutex; m_bytes is final once m_decoded is gone.
  std::unique_ptr<SExplanationRecord> m_decoded;
  std::vector<unsigned char> m_bytes;
};

}  // namespace compiler
}  // namespace ondrel
