#pragma once

// CBinarizedBlock: a byte buffer that the block owns and frees (as an array
// of char). Copies get buffers of their own; no two blocks share one. Not
// locked: one thread fills a block, others read it after it is handed over.

#include <cstdint>

#include "framework/binarization.h"
#include "framework/export.h"

namespace ondrel {
namespace compiler {

class VELMORA_EXPORT CBinarizedBlock : public kesh::fwk::IBinarizedBlock {
 public:
  CBinarizedBlock() = default;
  // Takes ownership of `bytes` (allocated with new char[]); nothing is copied.
  CBinarizedBlock(char* bytes, std::uint64_t length) : m_data(bytes), m_length(length) {}
  CBinarizedBlock(const CBinarizedBlock& other);
  CBinarizedBlock& operator=(const CBinarizedBlock& other);
  ~CBinarizedBlock() override;

  std::uint64_t Length() const override { return m_length; }
  const char* Bytes() const override { return m_data; }  // null for an empty default block

  // Replaces the buffer by a copy of `other`'s bytes (null data when it is
  // empty). `other` is any block and not null.
  void CloneFrom(const kesh::fwk::IBinarizedBlock* other);
  // Frees the buffer and takes ownership of `bytes`, as the constructor does.
  void SetBlockContent(char* bytes, std::uint64_t length);

 private:
  char* m_data = nullptr;
  std::uint64_t m_length = 0;
};

}  // namespace compiler
}  // namespace ondrel
