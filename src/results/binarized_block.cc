#include "results/binarized_block.h"

#include <algorithm>

namespace ondrel {
namespace compiler {

CBinarizedBlock::CBinarizedBlock(const CBinarizedBlock& other) { CloneFrom(&other); }

CBinarizedBlock& CBinarizedBlock::operator=(const CBinarizedBlock& other) {
  if (&other != this) CloneFrom(&other);
  return *this;
}

CBinarizedBlock::~CBinarizedBlock() { delete[] m_data; }

void CBinarizedBlock::CloneFrom(const kesh::fwk::IBinarizedBlock* other) {
  // Allocate first, so that a failed allocation leaves the block as it was.
  const std::uint64_t length = other->Length();
  char* copy = nullptr;
  if (length != 0) {
    copy = new char[length];
    std::copy(other->Bytes(), other->Bytes() + length, copy);
  }
  SetBlockContent(copy, length);
}

void CBinarizedBlock::SetBlockContent(char* bytes, std::uint64_t length) {
  delete[] m_data;
  m_data = bytes;
  m_length = length;
}

}  // namespace compiler
}  // namespace ondrel
