#include "compiler/data_storage.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace ondrel {
namespace compiler {
namespace backend {

char* DataStorage::GetBuffer(std::uint64_t offset) {
  if (GetNeededSize() == 0) return nullptr;
  return reinterpret_cast<char*>(m_bytes.data() + m_begin + offset);
}

const char* DataStorage::GetBuffer(std::uint64_t offset) const {
  if (GetNeededSize() == 0) return nullptr;
  return reinterpret_cast<const char*>(m_bytes.data() + m_begin + offset);
}

char* DataStorage::AllocateChunk(std::uint64_t size, std::uint32_t /*alignment*/,
                                 std::uint32_t /*category*/) {
  const std::uint64_t old = m_bytes.size();
  if (size > m_bytes.max_size() - old) throw std::length_error("DataStorage chunk too large");
  m_bytes.resize(static_cast<std::size_t>(old + size));
  return reinterpret_cast<char*>(m_bytes.data() + old);
}

void DataStorage::Adopt(std::vector<unsigned char>&& bytes, std::uint64_t offset,
                        std::uint64_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset) {
    throw std::out_of_range("DataStorage::Adopt: the bytes are not all in the vector");
  }
  m_bytes = std::move(bytes);
  bytes.clear();
  m_bytes.resize(static_cast<std::size_t>(offset + size));
  m_begin = static_cast<std::size_t>(offset);
}

}  // namespace backend
}  // namespace compiler
}  // namespace ondrel
