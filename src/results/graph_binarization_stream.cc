#include "results/graph_binarization_stream.h"

#include <boost/endian/conversion.hpp>
#include <cstring>
#include <sstream>

namespace ondrel {
namespace compiler {

namespace {

using kesh::fwk::ByteInputStream;
using kesh::fwk::ByteOutputStream;
using VMProgramDatabase = backend::vmbackend::VMProgramDatabase;
using core::DataID;

// ---- writing ----

bool PutDataID(ByteOutputStream& out, const DataID& id) {
  const DataID::ElementList& elements = id.GetElements();
  if (!out.PutU32(static_cast<std::uint32_t>(elements.size()))) return false;
  for (const auto& element : elements) {
    std::ostringstream library;
    if (!element->m_library.Serialize(library)) return false;
    if (!out.PutString(library.str()) || !out.PutU32(element->m_kind) ||
        !out.PutString(element->m_compound.str()) || !out.PutString(element->m_node.str()) ||
        !out.PutU64(element->m_function))
      return false;
  }
  return true;
}

template <class Map>
bool PutCount(ByteOutputStream& out, const Map& map) {
  return out.PutU32(static_cast<std::uint32_t>(map.size()));
}

bool PutRangeMap(ByteOutputStream& out,
                 const std::map<DataID, std::pair<std::uint32_t, std::uint32_t>>& map) {
  if (!PutCount(out, map)) return false;
  for (const auto& entry : map) {
    if (!PutDataID(out, entry.first) || !out.PutU32(entry.second.first) ||
        !out.PutU32(entry.second.second))
      return false;
  }
  return true;
}

bool PutListMap(ByteOutputStream& out, const std::map<DataID, std::vector<std::uint32_t>>& map) {
  if (!PutCount(out, map)) return false;
  for (const auto& entry : map) {
    if (!PutDataID(out, entry.first) ||
        !out.PutU32(static_cast<std::uint32_t>(entry.second.size())))
      return false;
    for (std::uint32_t value : entry.second) {
      if (!out.PutU32(value)) return false;
    }
  }
  return true;
}

bool PutProgramDatabase(ByteOutputStream& out, const VMProgramDatabase& db) {
  if (!PutRangeMap(out, db.m_codeRanges) || !PutRangeMap(out, db.m_valueLocations)) return false;
  if (!PutCount(out, db.m_instructionNodes)) return false;
  for (const auto& entry : db.m_instructionNodes) {
    if (!out.PutU32(entry.first) || !PutDataID(out, entry.second)) return false;
  }
  if (!PutListMap(out, db.m_inputRegisters)) return false;
  if (!PutCount(out, db.m_functions)) return false;
  for (const auto& entry : db.m_functions) {
    if (!out.PutU32(entry.first) || !PutDataID(out, entry.second.m_id) ||
        !out.PutU64(entry.second.m_entry))
      return false;
  }
  if (!PutCount(out, db.m_watchTags)) return false;
  for (const auto& entry : db.m_watchTags) {
    if (!out.PutU64(entry.first) || !PutDataID(out, entry.second.m_id)) return false;
  }
  return out.PutBool(db.m_optimized) && out.PutU32(db.m_entryFunction) &&
         PutListMap(out, db.m_outputRegisters);
}

// ---- reading ----

bool GetDataID(ByteInputStream& in, DataID& id) {
  std::uint32_t count = 0;
  if (!in.GetU32(count)) return false;
  DataID::ElementList elements;
  for (std::uint32_t i = 0; i < count; ++i) {
    DataID::DataIDElem element;
    std::string library, compound, node;
    if (!in.GetString(library)) return false;
    std::istringstream text(library);
    if (!element.m_library.UnSerialize(text)) return false;
    if (!in.GetU32(element.m_kind) || !in.GetString(compound)) return false;
    element.m_compound = compound;
    if (!in.GetString(node)) return false;
    element.m_node = node;
    if (!in.GetU64(element.m_function)) return false;
    elements.push_back(std::make_shared<const DataID::DataIDElem>(std::move(element)));
  }
  id.SetElements(std::move(elements));
  return true;
}

bool GetRangeMap(ByteInputStream& in,
                 std::map<DataID, std::pair<std::uint32_t, std::uint32_t>>& map) {
  std::uint32_t count = 0;
  if (!in.GetU32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    DataID id;
    std::pair<std::uint32_t, std::uint32_t> value;
    if (!GetDataID(in, id) || !in.GetU32(value.first) || !in.GetU32(value.second)) return false;
    map[id] = value;
  }
  return true;
}

// A list of k numbers needs 4k bytes; a longer k fails before the list is sized.
bool GetList(ByteInputStream& in, std::vector<std::uint32_t>& list) {
  std::uint32_t count = 0;
  if (!in.GetU32(count)) return false;
  if (count > in.Remaining() / 4) return false;
  list.resize(count);
  for (std::uint32_t& value : list) {
    if (!in.GetU32(value)) return false;
  }
  return true;
}

bool GetListMap(ByteInputStream& in, std::map<DataID, std::vector<std::uint32_t>>& map) {
  std::uint32_t count = 0;
  if (!in.GetU32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    DataID id;
    if (!GetDataID(in, id)) return false;
    if (!GetList(in, map[id])) return false;
  }
  return true;
}

bool GetProgramDatabase(ByteInputStream& in, VMProgramDatabase& db) {
  if (!GetRangeMap(in, db.m_codeRanges) || !GetRangeMap(in, db.m_valueLocations)) return false;
  std::uint32_t count = 0;
  if (!in.GetU32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = 0;
    DataID id;
    if (!in.GetU32(offset) || !GetDataID(in, id)) return false;
    db.m_instructionNodes[offset] = id;
  }
  if (!GetListMap(in, db.m_inputRegisters)) return false;
  if (!in.GetU32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t index = 0;
    VMProgramDatabase::FunctionDefinition definition;
    if (!in.GetU32(index) || !GetDataID(in, definition.m_id) || !in.GetU64(definition.m_entry))
      return false;
    db.m_functions[index] = definition;
  }
  if (!in.GetU32(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t tag = 0;
    VMProgramDatabase::WatchTagInfo info;
    if (!in.GetU64(tag) || !GetDataID(in, info.m_id)) return false;
    db.m_watchTags[tag] = info;
  }
  return in.GetBool(db.m_optimized) && in.GetU32(db.m_entryFunction) &&
         GetListMap(in, db.m_outputRegisters);
}

}  // namespace

int SerializeGraphBinarization(ByteOutputStream& out, const CGraphBinarization& binarization) {
  const backend::DataStorage& code = binarization.GetCodeStorage();
  const auto& messages = binarization.GetMessageList().GetRecords();
  // Room for the whole form at once, so that the code is copied once: code
  // length and code, language, result code, message count, the messages,
  // the flag, 64 bytes for the program database (an empty one takes 33; a
  // full one grows the vector) and the stamp.
  std::size_t known = 8 + static_cast<std::size_t>(code.GetNeededSize()) + 4 + 4 + 4 + 1 + 64 + 16;
  for (const auto& message : messages) known += 4 + 4 + message.m_text.size();
  if (!out.Reserve(known)) return -1;
  if (!out.PutU64(code.GetNeededSize()) ||
      !out.PutBytes(code.GetBuffer(0), static_cast<std::size_t>(code.GetNeededSize())) ||
      !out.PutU32(binarization.GetTargetLanguage()) || !out.PutI32(binarization.GetResultCode()))
    return -1;
  if (!out.PutU32(static_cast<std::uint32_t>(messages.size()))) return -1;
  for (const auto& message : messages) {
    if (!out.PutU32(message.m_level) || !out.PutString(message.m_text)) return -1;
  }
  if (!out.PutBool(binarization.HasProgramDatabase()) ||
      !PutProgramDatabase(out, binarization.GetProgramDatabaseContent()))
    return -1;
  unsigned char stamp[16];
  std::memcpy(stamp, &binarization.GetBinarizationStamp(), sizeof stamp);
  for (unsigned char byte : stamp) {
    if (!out.PutU8(byte)) return -1;
  }
  return 0;
}

namespace {

// The code length, checked against the bytes that remain before anything
// is allocated for it, so that a hostile length cannot make the storage grow.
bool GetCodeLength(ByteInputStream& in, std::uint64_t& length) {
  return in.GetU64(length) && length <= in.Remaining();
}

// Every field after the code.
int UnserializeAfterCode(ByteInputStream& in, CGraphBinarization& binarization) {
  std::uint32_t language = 0;
  if (!in.GetU32(language)) return -1;
  binarization.SetTargetLanguage(static_cast<TargetLanguage::Enum>(language));
  if (!in.GetI32(binarization.GetResultCode())) return -1;

  std::uint32_t count = 0;
  if (!in.GetU32(count)) return -1;
  // A message takes at least 8 bytes; a count beyond the bytes that remain
  // fails before the list is sized.
  if (count > in.Remaining() / 8) return -1;
  auto& messages = binarization.GetMessageList().GetRecords();
  messages.resize(count);
  for (auto& message : messages) {
    std::uint32_t level = 0;
    if (!in.GetU32(level)) return -1;
    message.m_level = static_cast<ErrorReporter::ELevel>(level);
    if (!in.GetString(message.m_text)) return -1;
  }

  bool hasDatabase = false;
  if (!in.GetBool(hasDatabase)) return -1;
  binarization.SetHasProgramDatabase(hasDatabase);
  if (!GetProgramDatabase(in, binarization.GetProgramDatabaseContent())) return -1;

  // Byte by byte into the stamp's memory, so that a stream cut inside the
  // stamp keeps the bytes read.
  auto* stamp = reinterpret_cast<unsigned char*>(&binarization.GetStamp());
  for (std::size_t i = 0; i < sizeof(kesh::fwk::CBinarizationStamp); ++i) {
    if (!in.GetU8(stamp[i])) return -1;
  }
  return 0;
}

}  // namespace

int UnserializeGraphBinarization(ByteInputStream& in, CGraphBinarization& binarization) {
  std::uint64_t length = 0;
  if (!GetCodeLength(in, length)) return -1;
  backend::DataStorage& code = binarization.GetCodeStorage();
  if (code.GetNeededSize() < length) code.AllocateChunk(length - code.GetNeededSize(), 4, 202);
  if (!in.GetBytes(code.GetBuffer(0), static_cast<std::size_t>(length))) return -1;
  return UnserializeAfterCode(in, binarization);
}

int UnserializeGraphBinarizationTakingBytes(std::vector<unsigned char>& bytes,
                                            CGraphBinarization& binarization, std::size_t& end) {
  kesh::fwk::ByteInputStream in(bytes);
  std::uint64_t length = 0;
  if (!GetCodeLength(in, length)) {
    end = in.GetPosition();
    return -1;
  }
  // Code that makes up at least half of the bytes stays where it is: the
  // other fields are read past it, then the bytes become the code storage.
  // A result thus never holds more than its code's size again; smaller
  // code is copied out.
  const std::size_t codeAt = in.GetPosition();
  const bool inPlace = length >= bytes.size() / 2;
  backend::DataStorage& code = binarization.GetCodeStorage();
  if (inPlace) {
    in.Skip(static_cast<std::size_t>(length));
  } else {
    code.AllocateChunk(length, 4, 202);
    in.GetBytes(code.GetBuffer(0), static_cast<std::size_t>(length));
  }
  const int status = UnserializeAfterCode(in, binarization);
  end = in.GetPosition();
  if (inPlace) code.Adopt(std::move(bytes), codeAt, length);
  return status;
}

int UnserializeGraphBinarizationTakingArray(std::unique_ptr<unsigned char[]>& bytes,
                                            std::size_t size, CGraphBinarization& binarization,
                                            std::size_t& end) {
  constexpr std::size_t codeAt = sizeof(std::uint64_t);
  const std::uint64_t length = size < codeAt ? 0 : boost::endian::load_big_u64(bytes.get());
  if (size < codeAt || length > size - codeAt) {
    // Too short, or a code length beyond the bytes: read as the vector form,
    // which stops where the stream would.
    std::vector<unsigned char> copy(bytes.get(), bytes.get() + size);
    return UnserializeGraphBinarizationTakingBytes(copy, binarization, end);
  }
  // The fields after the code are read from a copy of their bytes; the code
  // stays in the array when it makes up at least half of it, as above.
  const std::size_t restAt = codeAt + static_cast<std::size_t>(length);
  const std::vector<unsigned char> rest(bytes.get() + restAt, bytes.get() + size);
  const bool inPlace = length >= size / 2;
  backend::DataStorage& code = binarization.GetCodeStorage();
  if (!inPlace && length != 0) {
    std::memcpy(code.AllocateChunk(length, 4, 202), bytes.get() + codeAt,
                static_cast<std::size_t>(length));
  }
  kesh::fwk::ByteInputStream in(rest);
  const int status = UnserializeAfterCode(in, binarization);
  end = restAt + in.GetPosition();
  if (inPlace) code.Adopt(std::move(bytes), size, codeAt, length);
  return status;
}

}  // namespace compiler
}  // namespace ondrel
