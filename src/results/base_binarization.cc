#include "results/base_binarization.h"

#include <algorithm>

namespace ondrel {
namespace compiler {

void CBaseBinarization::SerializeToStream(kesh::fwk::ByteOutputStream& stream) {
  // A failed append skips that byte and goes on with the next.
  for (std::uint64_t i = 0; i < m_block.Length(); ++i)
    stream.PutU8(static_cast<std::uint8_t>(m_block.Bytes()[i]));
}

void CBaseBinarization::UnserializeFromStream(kesh::fwk::ByteInputStream& stream) {
  const std::vector<unsigned char>& bytes = stream.GetVector();
  if (bytes.empty()) return;
  char* copy = new char[bytes.size()];
  std::copy(bytes.begin(), bytes.end(), copy);
  m_block.SetBlockContent(copy, bytes.size());
  m_result = 0;
}

}  // namespace compiler
}  // namespace ondrel
