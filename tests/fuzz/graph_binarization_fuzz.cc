// Feeds arbitrary bytes to the graph stream reader. The reader must never
// read out of bounds, allocate without bound or crash; what it reads in full
// must write out in a form that reads back unchanged, and valid code must load or be refused
// by the VM without a crash. Reading the bytes in place (a vector's or an
// array's) must give what the stream reader gives.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/vm.h"
#include "host/yr_smart_pointer.h"
#include "results/graph_binarization.h"
#include "results/graph_binarization_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ondrel::compiler::CGraphBinarization;
  const std::vector<unsigned char> bytes(data, data + size);
  auto result = YRSmartPointer<CGraphBinarization>::Adopt(new CGraphBinarization());
  Vusk::Tal::CInputStream<std::vector<unsigned char>> in(bytes);
  const int status = ondrel::compiler::UnserializeGraphBinarization(in, *result);

  // Reading the bytes in place (from a vector or an array) gives what the
  // stream gives, field for field, and stops where it stops.
  const auto expectAsStreamed = [&](int readStatus, std::size_t end,
                                    const CGraphBinarization& inPlace) {
    if (readStatus != status || end != in.GetPosition()) __builtin_trap();
    std::vector<unsigned char> streamed, read;
    Vusk::Tal::COutputStream<std::vector<unsigned char>> streamedOut(streamed), readOut(read);
    if (ondrel::compiler::SerializeGraphBinarization(streamedOut, *result) !=
            ondrel::compiler::SerializeGraphBinarization(readOut, inPlace) ||
        streamed != read)
      __builtin_trap();
  };
  {
    std::vector<unsigned char> taken = bytes;
    auto inPlace = YRSmartPointer<CGraphBinarization>::Adopt(new CGraphBinarization());
    std::size_t end = 0;
    const int readStatus =
        ondrel::compiler::UnserializeGraphBinarizationTakingBytes(taken, *inPlace, end);
    expectAsStreamed(readStatus, end, *inPlace);
  }
  {
    std::unique_ptr<unsigned char[]> array(new unsigned char[size + 1]);
    std::copy(data, data + size, array.get());
    auto inPlace = YRSmartPointer<CGraphBinarization>::Adopt(new CGraphBinarization());
    std::size_t end = 0;
    const int readStatus =
        ondrel::compiler::UnserializeGraphBinarizationTakingArray(array, size, *inPlace, end);
    expectAsStreamed(readStatus, end, *inPlace);
  }
  if (status != 0) return 0;

  // What was read writes out in a canonical form (bools as 1, maps without
  // duplicate keys) that reads back and writes out unchanged.
  std::vector<unsigned char> written;
  Vusk::Tal::COutputStream<std::vector<unsigned char>> out(written);
  if (ondrel::compiler::SerializeGraphBinarization(out, *result) == 0) {
    auto again = YRSmartPointer<CGraphBinarization>::Adopt(new CGraphBinarization());
    Vusk::Tal::CInputStream<std::vector<unsigned char>> reread(written);
    std::vector<unsigned char> rewritten;
    Vusk::Tal::COutputStream<std::vector<unsigned char>> out2(rewritten);
    if (ondrel::compiler::UnserializeGraphBinarization(reread, *again) != 0 ||
        ondrel::compiler::SerializeGraphBinarization(out2, *again) != 0 || rewritten != written)
      __builtin_trap();
  }

  if (result->GetBlock() != nullptr) {
    ondrel::compiler::CVMProgram program;
    std::string error;
    if (program.Load(result->GetBlock()->Bytes(), result->GetBlock()->Length(), error)) {
      std::vector<ondrel::compiler::VMValue> inputs, outputs;
      for (auto type : program.GetSignature(program.GetEntryFunction()).m_inputs)
        inputs.push_back(ondrel::compiler::VMValue::ZeroOf(type));
      program.Run(inputs, outputs, error);
    }
  }
  return 0;
}
