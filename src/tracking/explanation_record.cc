#include "tracking/explanation_record.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "assetdb/hasher.h"
#include "framework/binarization.h"
#include "results/cache_file_trailer.h"

namespace ondrel {
namespace compiler {

namespace {

constexpr char kMagic[4] = {'V', 'X', 'R', '2'};
// Records of older builds: checked by an MD5 digest instead of a trailer.
constexpr char kMd5Magic[4] = {'V', 'X', 'R', '1'};
constexpr std::size_t kDigestSize = 16;
constexpr char kExtension[] = ".explain";
// Far above the record of any real closure; a longer file is not read.
constexpr std::uint64_t kMaxRecordSize = 64u << 20;

// The flags byte of an item.
constexpr std::uint8_t kHasContent = 1;
constexpr std::uint8_t kBinaryUid = 2;  // the uid as 16 bytes, not as its text

std::string IdentifierText(const VuskUID& uid) {
  char text[VuskUID::kTextLength + 1];
  uid.GetStr(text);
  return text;
}

// Whether text is exactly an identifier's text form (upper-case digits),
// so that its 16 bytes give the text back.
bool InIdentifierForm(const std::string& text) {
  if (text.size() != VuskUID::kTextLength || !VuskUID::IsUID(text.c_str())) return false;
  for (char c : text) {
    if (c >= 'a' && c <= 'f') return false;
  }
  return true;
}

bool Md5Matches(const std::vector<unsigned char>& bytes, std::size_t bodySize) {
  mox4::Hasher hasher("explanation record");
  hasher.Append(bytes.data(), bodySize);
  return std::memcmp(hasher.ComputeMD5().Bytes(), bytes.data() + bodySize, kDigestSize) == 0;
}

// How many leading bytes hold the record's body, which its check vouches
// for; 0 when the check does not match (or the form is unknown).
std::size_t CheckedBodySize(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < sizeof kMagic) return 0;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0) {
    const SCacheFileBody body = FindCacheFileBody(bytes.data(), bytes.size());
    return body.m_trailerMatches ? body.m_streamSize : 0;
  }
  if (std::memcmp(bytes.data(), kMd5Magic, sizeof kMd5Magic) == 0 &&
      bytes.size() >= sizeof kMd5Magic + kDigestSize &&
      Md5Matches(bytes, bytes.size() - kDigestSize)) {
    return bytes.size() - kDigestSize;
  }
  return 0;
}

}  // namespace

std::vector<unsigned char> EncodeExplanationRecord(const SExplanationRecord& record) {
  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream out(bytes);
  // Room for the usual record at once: uids in 16 bytes, all with content.
  bool ok =
      out.Reserve(64 + 16 * record.m_inputs.m_tools.size() + 33 * record.m_inputs.m_items.size()) &&
      out.PutBytes(kMagic, sizeof kMagic) &&
      out.PutBytes(record.m_stamp.m_words, sizeof record.m_stamp.m_words) &&
      out.PutU32(static_cast<std::uint32_t>(record.m_inputs.m_tools.size()));
  for (const kesh::fwk::SToolVersion& tool : record.m_inputs.m_tools) {
    ok = ok && out.PutString(tool.m_name) && out.PutU32(tool.m_number);
  }
  ok = ok && out.PutU32(static_cast<std::uint32_t>(record.m_inputs.m_items.size()));
  for (const kesh::fwk::SStampItem& item : record.m_inputs.m_items) {
    const bool binary = InIdentifierForm(item.m_uid);
    const std::uint8_t flags = (item.m_hasContent ? kHasContent : 0) | (binary ? kBinaryUid : 0);
    ok = ok && out.PutU8(flags) &&
         (binary ? out.PutBytes(VuskUID(item.m_uid.c_str(), false).Bytes(), kDigestSize)
                 : out.PutString(item.m_uid)) &&
         (!item.m_hasContent || out.PutBytes(item.m_contentDigest.Bytes(), kDigestSize));
  }
  if (!ok) {
    bytes.clear();  // out of memory: no record rather than part of one
    return bytes;
  }
  try {
    AppendCacheFileTrailer(bytes);
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  return bytes;
}

bool DecodeExplanationRecord(const std::vector<unsigned char>& bytes, SExplanationRecord& record) {
  record = SExplanationRecord();
  const std::size_t bodySize = CheckedBodySize(bytes);
  if (bodySize == 0) return false;
  kesh::fwk::ByteInputStream in(bytes);
  char magic[sizeof kMagic];
  std::uint32_t tools = 0;
  if (!in.GetBytes(magic, sizeof magic) ||
      !in.GetBytes(record.m_stamp.m_words, sizeof record.m_stamp.m_words) || !in.GetU32(tools)) {
    return false;
  }
  for (std::uint32_t i = 0; i < tools; ++i) {
    kesh::fwk::SToolVersion tool;
    if (!in.GetString(tool.m_name) || !in.GetU32(tool.m_number)) return false;
    record.m_inputs.m_tools.push_back(std::move(tool));
  }
  std::uint32_t items = 0;
  if (!in.GetU32(items)) return false;
  for (std::uint32_t i = 0; i < items; ++i) {
    kesh::fwk::SStampItem item;
    std::uint8_t flags = 0;
    if (!in.GetU8(flags) || (flags & ~(kHasContent | kBinaryUid)) != 0) return false;
    item.m_hasContent = (flags & kHasContent) != 0;
    if ((flags & kBinaryUid) != 0) {
      VuskUID uid;
      if (!in.GetBytes(uid.Bytes(), kDigestSize)) return false;
      item.m_uid = IdentifierText(uid);
    } else if (!in.GetString(item.m_uid)) {
      return false;
    }
    if (item.m_hasContent && !in.GetBytes(item.m_contentDigest.Bytes(), kDigestSize)) return false;
    record.m_inputs.m_items.push_back(std::move(item));
  }
  // The body ends exactly where its check starts.
  return in.GetPosition() == bodySize;
}

std::string ExplanationRecordName(const std::string& cacheName,
                                  const kesh::fwk::CBinarizationStamp& stamp) {
  VuskUID id;
  std::memcpy(id.Bytes(), stamp.m_words, kDigestSize);
  const std::string suffix = "_" + IdentifierText(id);
  if (cacheName.size() <= suffix.size() ||
      cacheName.compare(cacheName.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::string();
  }
  return cacheName.substr(0, cacheName.size() - suffix.size()) + kExtension;
}

CExplanationRecords::CExplanationRecords(IFileSystem& fileSystem, std::string folder)
    : m_fileSystem(fileSystem), m_folder(std::move(folder)) {}

CExplanationRecords::EReadResult CExplanationRecords::Read(const std::string& name,
                                                           SExplanationRecord& record) {
  std::vector<unsigned char> bytes;
  const EFileError error = m_fileSystem.ReadFile(m_folder + "/" + name, kMaxRecordSize,
                                                 EFileOwners::eCurrentUser, bytes);
  if (error == EFileError::eNotFound) return EReadResult::eMissing;
  if (error != EFileError::eNone || !DecodeExplanationRecord(bytes, record)) {
    return EReadResult::eDamaged;
  }
  return EReadResult::eRead;
}

EFileError CExplanationRecords::Write(const std::string& name,
                                      const std::vector<unsigned char>& bytes) {
  if (bytes.empty() || bytes.size() > kMaxRecordSize) return EFileError::eTooLarge;
  std::unique_ptr<IUnnamedFile> file;
  EFileError error = m_fileSystem.CreateUnnamedFile(m_folder, name, file);
  if (error == EFileError::eNone) error = file->Append(bytes.data(), bytes.size());
  if (error != EFileError::eNone) return error;
  // The old record goes and the whole new one is linked in its place, so a
  // reader sees the old record, none or the new one. (Renaming over the old
  // one would make ext4 write the new one out at once, which costs several
  // times the save of a small cache file.) Should another process link its
  // record in between, that one stays.
  m_fileSystem.RemoveFile(m_folder + "/" + name);
  return m_fileSystem.Publish(std::move(file), false);
}

}  // namespace compiler
}  // namespace ondrel
