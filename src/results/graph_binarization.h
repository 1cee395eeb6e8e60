#pragma once

// CGraphBinarization: the result of compiling one graph item for one stamp:
// the VM code, the target language, the messages and the program database.
// Reference counted through yrbaserefcount (a new object holds its creator's
// reference; the last Release deletes it).
//
// A result is filled once, by a compile task on one worker thread or by the
// stream reader (results/graph_binarization_stream.h), through the direct
// accessors below; after it is handed over it is only read. No lock.

#include <cstdint>

#include "compiler/target_language.h"
#include "compiler/vm_program_database.h"
#include "framework/binarization.h"
#include "host/yrbaserefcount.h"
#include "results/binarization_messages.h"
#include "results/ondrel_code.h"

namespace ondrel {
namespace compiler {

class CGraphBinarization : public kesh::fwk::IGraphBinarization, public yrbaserefcount {
 public:
  using VMProgramDatabase = backend::vmbackend::VMProgramDatabase;

  CGraphBinarization() = default;  // stamp all zero
  explicit CGraphBinarization(const kesh::fwk::CBinarizationStamp& stamp) : m_stamp(stamp) {}
  ~CGraphBinarization() override = default;

  unsigned long AddRef() override { return yrbaserefcount::AddRef(); }
  unsigned long Release() override { return yrbaserefcount::Release(); }
  bool IsValid() const override { return m_result >= 0; }
  const kesh::fwk::IBinarizationMessages* GetMessages() const override { return &m_messages; }
  // The code when valid, else null.
  const kesh::fwk::IBinarizedBlock* GetBlock() const override;
  const kesh::fwk::CBinarizationStamp& GetBinarizationStamp() const override { return m_stamp; }
  // Both drop the status of the stream functions.
  void SerializeToStream(kesh::fwk::ByteOutputStream& stream) override;
  void UnserializeFromStream(kesh::fwk::ByteInputStream& stream) override;
  float GetTimeToCompile() const override { return m_timeToCompile; }
  void SetTimeToCompile(float seconds) override { m_timeToCompile = seconds; }
  std::uint64_t GetWorkerThreadID() const override { return m_workerThreadID; }
  void SetWorkerThreadID(std::uint64_t id) override { m_workerThreadID = id; }

  TargetLanguage::Enum GetTargetLanguage() const override { return m_targetLanguage; }
  bool HasProgramDatabase() const override { return m_hasProgramDatabase; }
  // The database when valid and present, else null.
  const VMProgramDatabase* GetProgramDatabase() const override;
  std::int32_t GetResultCode() const override { return m_result; }
  std::uint64_t GetCodeLength() const override { return m_code.GetStorage().GetNeededSize(); }
  const VMProgramDatabase& GetProgramDatabaseContent() const override { return m_programDatabase; }

  // Direct access for the compile task and the stream functions.
  std::int32_t& GetResultCode() { return m_result; }
  CBinarizationMessages& GetMessageList() { return m_messages; }
  const CBinarizationMessages& GetMessageList() const { return m_messages; }
  backend::DataStorage& GetCodeStorage() { return m_code.GetStorage(); }
  const backend::DataStorage& GetCodeStorage() const { return m_code.GetStorage(); }
  void SetTargetLanguage(TargetLanguage::Enum language) { m_targetLanguage = language; }
  void SetHasProgramDatabase(bool has) { m_hasProgramDatabase = has; }
  VMProgramDatabase& GetProgramDatabaseContent() { return m_programDatabase; }
  kesh::fwk::CBinarizationStamp& GetStamp() { return m_stamp; }

 private:
  std::int32_t m_result = -1;  // Compile's result, -1 when there is none
  CBinarizationMessages m_messages;
  COndrelCode m_code;
  TargetLanguage::Enum m_targetLanguage = TargetLanguage::kVM;
  bool m_hasProgramDatabase = false;
  VMProgramDatabase m_programDatabase;
  kesh::fwk::CBinarizationStamp m_stamp;
  float m_timeToCompile = 0.0f;
  std::uint64_t m_workerThreadID = 0;
};

}  // namespace compiler
}  // namespace ondrel
