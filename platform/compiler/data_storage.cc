#include "compiler/data_storage.h"

#include <limits>
#include <stdexcept>

namespace ondrel {
namespace compiler {
namespace backend {

char* DataStorage::GetBuffer(std::uint64_t offset) {
  return m_bytes.empty() ? nullptr : m_bytes.data() + offset;
}

const char* DataStorage::GetBuffer(std::uint64_t offset) const {
  return m_bytes.empty() ? nullptr : m_bytes.data() + offset;
}

char* DataStorage::AllocateChunk(std::uint64_t size, std::uint32_t /*alignment*/,
                                 std::uint32_t /*category*/) {
  const std::uint64_t old = m_bytes.size();
  if (size > m_bytes.max_size() - old) throw std::length_error("DataStorage chunk too large");
  m_bytes.resize(static_cast<std::size_t>(old + size));
  return m_bytes.data() + old;
}

}  // namespace backend
}  // namespace compiler
}  // namespace ondrel
