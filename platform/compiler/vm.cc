/*
 * Loads a program and resolves watch tags to register locations. Loading checks the header and the
 * size of the function table, then decodes the functions in index order, adding them one at a time
 * so that later ones can check their calls against them. Watched values are stored by location, so
 * a lookup goes from tag to location to value.
 */
#include "compiler/vm.h"

#include <cstring>

namespace ondrel {
namespace compiler {

using bytecode::CCodeReader;

std::string CVMProgram::At(std::uint32_t function, std::size_t offset) {
  return "function " + std::to_string(function) + " at offset " + std::to_string(offset);
}

bool CVMWatch::Watch(const backend::vmbackend::VMProgramDatabase& database, std::uint64_t tag) {
  auto info = database.m_watchTags.find(tag);
  if (info == database.m_watchTags.end()) return false;
  auto location = database.m_valueLocations.find(info->second.m_id);
  if (location == database.m_valueLocations.end()) return false;
  m_tags[tag] = location->second;
  return true;
}

bool CVMWatch::GetValue(std::uint64_t tag, VMValue& value) const {
  auto location = m_tags.find(tag);
  if (location == m_tags.end()) return false;
  auto found = m_values.find(location->second);
  if (found == m_values.end()) return false;
  value = found->second;
  return true;
}

bool CVMProgram::Load(const char* bytes, std::uint64_t length, std::string& error) {
  // Drops the previous program first, so a failed load leaves no functions and entry 0.
  m_functions.clear();
  m_entry = 0;
  const auto* code = reinterpret_cast<const unsigned char*>(bytes);
  if (code == nullptr || length < bytecode::kHeaderSize ||
      std::memcmp(code, bytecode::kMagic, sizeof bytecode::kMagic) != 0) {
    error = "not VM code: the header is missing";
    return false;
  }
  CCodeReader header(code + 4, static_cast<std::size_t>(length - 4));
  std::uint32_t count = 0, entry = 0;
  header.GetU32(count);
  header.GetU32(entry);
  if (count == 0 || entry >= count) {
    error = "bad header: " + std::to_string(count) + " functions, entry " + std::to_string(entry);
    return false;
  }
  // Dividing avoids the overflow that count times entry size could have, and bounds the allocation
  // below by the input's length. With 8-byte entries, 20 remaining bytes hold 2, so a count of 3
  // fails.
  if (header.Remaining() / bytecode::kTableEntrySize < count) {
    error = "the function table runs past the end of the code";
    return false;
  }
  std::vector<SFunction> functions(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = 0, size = 0;
    header.GetU32(offset);
    header.GetU32(size);
    if (!LoadFunction(code, length, i, offset, size, functions[i], error)) {
      m_functions.clear();
      return false;
    }
    m_functions.push_back(std::move(functions[i]));  // callees stay visible to later ones
  }
  m_entry = entry;
  return true;
}

}  // namespace compiler
}  // namespace ondrel
