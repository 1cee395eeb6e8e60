/*
 * Hands out the code and the database only while the result code is zero or more, and leaves
 * streaming to free functions.
 */
#include "results/graph_binarization.h"

#include "results/graph_binarization_stream.h"

namespace ondrel {
namespace compiler {

const kesh::fwk::IBinarizedBlock* CGraphBinarization::GetBlock() const {
  return IsValid() ? &m_code : nullptr;
}

const CGraphBinarization::VMProgramDatabase* CGraphBinarization::GetProgramDatabase() const {
  return IsValid() && m_hasProgramDatabase ? &m_programDatabase : nullptr;
}

void CGraphBinarization::SerializeToStream(kesh::fwk::ByteOutputStream& stream) {
  SerializeGraphBinarization(stream, *this);
}

// A stream cut after the result code leaves IsValid able to return true.
void CGraphBinarization::UnserializeFromStream(kesh::fwk::ByteInputStream& stream) {
  UnserializeGraphBinarization(stream, *this);
}

}  // namespace compiler
}  // namespace ondrel
