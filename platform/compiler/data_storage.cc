/*
 * Keeps the output bytes either in a growable vector or in an adopted array, with m_begin skipping
 * leading bytes that are not part of the content. Growing always ends in the vector form, and may
 * move the block, so earlier buffer pointers must be fetched again.
 */
#include "compiler/data_storage.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace ondrel {
namespace compiler {
namespace backend {

char* DataStorage::GetBuffer(std::uint64_t offset) {
  if (GetNeededSize() == 0) return nullptr;
  return reinterpret_cast<char*>(Data() + m_begin + offset);
}

const char* DataStorage::GetBuffer(std::uint64_t offset) const {
  if (GetNeededSize() == 0) return nullptr;
  return reinterpret_cast<const char*>(Data() + m_begin + offset);
}

char* DataStorage::AllocateChunk(std::uint64_t size, std::uint32_t /*alignment*/,
                                 std::uint32_t /*category*/) {
  if (m_adopted) {
    // The adopted array cannot grow: its bytes move into the vector.
    m_bytes.assign(m_adopted.get() + m_begin, m_adopted.get() + m_adoptedEnd);
    m_adopted.reset();
    m_adoptedEnd = 0;
    m_begin = 0;
  }
  const std::uint64_t old = m_bytes.size();
  // Comparing with the room left avoids the wrap that old + size could have.
  if (size > m_bytes.max_size() - old) throw std::length_error("DataStorage chunk too large");
  m_bytes.resize(static_cast<std::size_t>(old + size));
  return reinterpret_cast<char*>(m_bytes.data() + old);
}

void DataStorage::Adopt(std::vector<unsigned char>&& bytes, std::uint64_t offset,
                        std::uint64_t size) {
  // Subtracting only after offset is known to fit keeps a huge size from wrapping past the test.
  if (offset > bytes.size() || size > bytes.size() - offset) {
    throw std::out_of_range("DataStorage::Adopt: the bytes are not all in the vector");
  }
  m_adopted.reset();
  m_adoptedEnd = 0;
  m_bytes = std::move(bytes);
  bytes.clear();
  // Cuts the tail so that a later chunk follows the held bytes directly: offset 16 and size 100 in
  // a 200-byte vector leave 116 bytes, of which GetNeededSize counts 100.
  m_bytes.resize(static_cast<std::size_t>(offset + size));
  m_begin = static_cast<std::size_t>(offset);
}

void DataStorage::Adopt(std::unique_ptr<unsigned char[]>&& bytes, std::uint64_t capacity,
                        std::uint64_t offset, std::uint64_t size) {
  if (offset > capacity || size > capacity - offset) {
    throw std::out_of_range("DataStorage::Adopt: the bytes are not all in the array");
  }
  m_bytes = std::vector<unsigned char>();
  m_adopted = std::move(bytes);
  m_adoptedEnd = static_cast<std::size_t>(offset + size);
  m_begin = static_cast<std::size_t>(offset);
}

}  // namespace backend
}  // namespace compiler
}  // namespace ondrel
