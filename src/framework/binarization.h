#pragma once

// A binarization: the compiled form of one item for one stamp, with its bytes
// and the messages of the compile. Reference-counted; clients hold it through
// YRSmartPointer<IBinarization>.

#include <cstdint>
#include <vector>

#include "compiler/target_language.h"
#include "framework/binarization_records.h"
#include "framework/byte_stream.h"
#include "framework/export.h"
#include "host/kesh_base.h"

namespace ondrel {
namespace compiler {
namespace backend {
namespace vmbackend {
class VMProgramDatabase;
}  // namespace vmbackend
}  // namespace backend
}  // namespace compiler
}  // namespace ondrel

namespace kesh {
namespace fwk {

using ByteOutputStream = Vusk::Tal::COutputStream<std::vector<unsigned char>>;
using ByteInputStream = Vusk::Tal::CInputStream<std::vector<unsigned char>>;

class VELMORA_EXPORT IBinarizedBlock {
 public:
  virtual ~IBinarizedBlock() = default;
  virtual std::uint64_t Length() const = 0;
  virtual const char* Bytes() const = 0;
};

// The count stands before the destructor in this interface's table.
class VELMORA_EXPORT IBinarizationMessages {
 public:
  enum ELevel : std::uint32_t { kError = 0, kLevel1 = 1, kLevel2 = 2, kLevel3 = 3 };

  virtual std::uint64_t NbMessages() const = 0;
  virtual ~IBinarizationMessages() = default;
  virtual ELevel GetLevel(std::uint64_t index) = 0;
  virtual const char* GetMessage(std::uint64_t index) const = 0;
};

class VELMORA_EXPORT IBinarization : public kesh::IRefCount {
 public:
  ~IBinarization() override = default;
  unsigned long AddRef() override = 0;
  unsigned long Release() override = 0;
  virtual bool IsValid() const = 0;
  virtual const IBinarizationMessages* GetMessages() const = 0;  // never null
  virtual const IBinarizedBlock* GetBlock() const = 0;
  virtual const CBinarizationStamp& GetBinarizationStamp() const = 0;
  virtual void SerializeToStream(ByteOutputStream& stream) = 0;
  virtual void UnserializeFromStream(ByteInputStream& stream) = 0;
  virtual float GetTimeToCompile() const = 0;
  virtual void SetTimeToCompile(float seconds) = 0;
  virtual std::uint64_t GetWorkerThreadID() const = 0;
  virtual void SetWorkerThreadID(std::uint64_t id) = 0;
};

class VELMORA_EXPORT IGraphBinarization : public IBinarization {
 public:
  virtual ondrel::compiler::TargetLanguage::Enum GetTargetLanguage() const = 0;
  virtual bool HasProgramDatabase() const = 0;
  // Null unless the result is valid and has a program database.
  virtual const ondrel::compiler::backend::vmbackend::VMProgramDatabase* GetProgramDatabase()
      const = 0;
  // The fields as they are held, also when the result is not valid (what a
  // damaged cache file still holds): the compile's result code (-1 when
  // there is none), the length of the code, and the program database.
  virtual std::int32_t GetResultCode() const = 0;
  virtual std::uint64_t GetCodeLength() const = 0;
  virtual const ondrel::compiler::backend::vmbackend::VMProgramDatabase& GetProgramDatabaseContent()
      const = 0;
};

}  // namespace fwk
}  // namespace kesh
