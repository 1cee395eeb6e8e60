#pragma once

// COndrelCode: the code block of a graph binarization, a view of the graph
// compiler's output storage, which the block owns. Internal to the plug-in.
// The storage is filled by Compile or by the stream reader through the
// owning graph binarization, on one thread, before the result is handed over.

#include "compiler/data_storage.h"
#include "framework/binarization.h"

namespace ondrel {
namespace compiler {

class COndrelCode : public kesh::fwk::IBinarizedBlock {
 public:
  std::uint64_t Length() const override { return m_storage.GetNeededSize(); }
  const char* Bytes() const override { return m_storage.GetBuffer(0); }

  backend::DataStorage& GetStorage() { return m_storage; }
  const backend::DataStorage& GetStorage() const { return m_storage; }

 private:
  backend::DataStorage m_storage;
};

}  // namespace compiler
}  // namespace ondrel
