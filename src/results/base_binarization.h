#pragma once

// CBaseBinarization: the generic result of a compile, a block of bytes with
// messages and a stamp, offered to other kinds of binarization. Reference
// counted through yrbaserefcount: a new object holds its creator's
// reference, and the last Release deletes it. Filled by one thread before it
// is handed over, then only read; no lock.

#include <cstdint>

#include "framework/binarization.h"
#include "framework/export.h"
#include "host/yrbaserefcount.h"
#include "results/binarization_messages.h"
#include "results/binarized_block.h"

namespace ondrel {
namespace compiler {

class VELMORA_EXPORT CBaseBinarization : public kesh::fwk::IBinarization, public yrbaserefcount {
 public:
  explicit CBaseBinarization(const kesh::fwk::CBinarizationStamp& stamp) : m_stamp(stamp) {}
  CBaseBinarization(const CBaseBinarization& other) = default;
  CBaseBinarization& operator=(const CBaseBinarization& other) = default;
  ~CBaseBinarization() override = default;

  unsigned long AddRef() override { return yrbaserefcount::AddRef(); }
  unsigned long Release() override { return yrbaserefcount::Release(); }
  bool IsValid() const override { return m_result >= 0; }
  const kesh::fwk::IBinarizationMessages* GetMessages() const override { return &m_messages; }
  const kesh::fwk::IBinarizedBlock* GetBlock() const override { return &m_block; }
  const kesh::fwk::CBinarizationStamp& GetBinarizationStamp() const override { return m_stamp; }
  // The stream form is the block's bytes, nothing else.
  void SerializeToStream(kesh::fwk::ByteOutputStream& stream) override;
  // Takes every byte of the stream's vector, whatever the read position (which
  // does not move), and makes the result valid; an empty vector changes
  // nothing.
  void UnserializeFromStream(kesh::fwk::ByteInputStream& stream) override;
  float GetTimeToCompile() const override { return m_timeToCompile; }
  void SetTimeToCompile(float seconds) override { m_timeToCompile = seconds; }
  std::uint64_t GetWorkerThreadID() const override { return m_workerThreadID; }
  void SetWorkerThreadID(std::uint64_t id) override { m_workerThreadID = id; }

  // Direct access for the compiling task.
  CBinarizationMessages& GetMessageList() { return m_messages; }
  CBinarizedBlock& GetBlockContent() { return m_block; }
  std::int32_t& GetResultCode() { return m_result; }

 private:
  CBinarizationMessages m_messages;
  std::int32_t m_result = -1;  // 0 or more: valid
  CBinarizedBlock m_block;
  kesh::fwk::CBinarizationStamp m_stamp;
  float m_timeToCompile = 0.0f;
  std::uint64_t m_workerThreadID = 0;
};

}  // namespace compiler
}  // namespace ondrel
