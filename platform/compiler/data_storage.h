#pragma once

// DataStorage: the compiler's output buffer, one contiguous block of bytes
// that grows by chunks. The owner (a compile result) holds it by value; one
// thread fills it, readers use it after it is handed over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/compiler_export.h"

namespace ondrel {
namespace compiler {
namespace backend {

class VELMORA_COMPILER_API DataStorage {
 public:
  // The number of bytes held.
  std::uint64_t GetNeededSize() const {
    return (m_adopted ? m_adoptedEnd : m_bytes.size()) - m_begin;
  }
  // The byte at `offset` of the contiguous block; null when the storage is
  // empty. Valid until the storage grows.
  char* GetBuffer(std::uint64_t offset);
  const char* GetBuffer(std::uint64_t offset) const;
  // Grows the storage by `size` zero bytes at its end and returns the first
  // of them. The chunk follows the previous bytes without padding;
  // `alignment` (a power of two) and `category` (the memory category under
  // which a host accounts the bytes) are accepted for the host's interface
  // and do not change the layout. Throws std::bad_alloc or std::length_error
  // when the bytes cannot be had.
  char* AllocateChunk(std::uint64_t size, std::uint32_t alignment, std::uint32_t category);
  // Replaces what the storage holds by the `size` bytes of `bytes` from
  // `offset` on, taking the vector over rather than copying (the vector is
  // left empty). The bytes around them are no longer held, though their
  // room stays allocated with the rest. Throws std::out_of_range, taking
  // nothing, when the bytes are not all in the vector.
  void Adopt(std::vector<unsigned char>&& bytes, std::uint64_t offset, std::uint64_t size);
  // As above, for an array of `capacity` bytes (one that a file was read
  // into without being zero-filled first). A later AllocateChunk copies the
  // bytes held into storage of its own before it grows it.
  void Adopt(std::unique_ptr<unsigned char[]>&& bytes, std::uint64_t capacity, std::uint64_t offset,
             std::uint64_t size);
  // Drops every byte.
  void Clear() {
    m_bytes.clear();
    m_adopted.reset();
    m_adoptedEnd = 0;
    m_begin = 0;
  }

 private:
  unsigned char* Data() { return m_adopted ? m_adopted.get() : m_bytes.data(); }
  const unsigned char* Data() const { return m_adopted ? m_adopted.get() : m_bytes.data(); }

  std::vector<unsigned char> m_bytes;
  std::size_t m_begin = 0;  // the first byte held; those before it are not
  // An adopted array holds the bytes in place of m_bytes (which is then
  // empty) up to m_adoptedEnd.
  std::unique_ptr<unsigned char[]> m_adopted;
  std::size_t m_adoptedEnd = 0;
};

}  // namespace backend
}  // namespace compiler
}  // namespace ondrel
