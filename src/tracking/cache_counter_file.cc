/*
 * Turns a cache folder's counters into text lines and back, and does the arithmetic on them. One
 * table ties a key to its counter, and parsing, formatting, adding, subtracting and the zero test
 * all walk it, so a row added there takes part in all five. The hits of read-only folders are kept
 * by path and need their own step beside the table each time. Parsing starts from a default
 * SCounterFile and lets one line after another change it.
 */
#include "tracking/cache_counter_file.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ondrel {
namespace compiler {

namespace {

using kesh::fwk::SBinaryCacheCounters;

constexpr const char* kFirstLine = "velmora-cache-counters 1";
constexpr const char* kReadOnlyHits = "read_only_hits";

struct SCounterKey {
  const char* m_key;
  // One of the two is set: a counter of the folders, or of the remote tier.
  std::uint64_t SBinaryCacheCounters::*m_member;
  std::uint64_t kesh::fwk::SRemoteCacheCounters::*m_remoteMember;
};

using kesh::fwk::SRemoteCacheCounters;

// Every counter but the hits of read-only folders, in the file's order.
constexpr SCounterKey kCounterKeys[] = {
    {"hits", &SBinaryCacheCounters::m_hits, nullptr},
    {"misses", &SBinaryCacheCounters::m_misses, nullptr},
    {"compiles", &SBinaryCacheCounters::m_compiles, nullptr},
    {"failed_compiles", &SBinaryCacheCounters::m_failedCompiles, nullptr},
    {"damaged_replaced", &SBinaryCacheCounters::m_damagedReplaced, nullptr},
    {"removed_by_cleanup", &SBinaryCacheCounters::m_removedByCleanup, nullptr},
    {"bytes_read", &SBinaryCacheCounters::m_bytesRead, nullptr},
    {"bytes_written", &SBinaryCacheCounters::m_bytesWritten, nullptr},
    {"from_other_compiles", &SBinaryCacheCounters::m_fromOtherCompiles, nullptr},
    {"remote_hits", nullptr, &SRemoteCacheCounters::m_hits},
    {"remote_misses", nullptr, &SRemoteCacheCounters::m_misses},
    {"remote_uploads", nullptr, &SRemoteCacheCounters::m_uploads},
    {"remote_dropped_uploads", nullptr, &SRemoteCacheCounters::m_droppedUploads},
    {"remote_errors", nullptr, &SRemoteCacheCounters::m_errors},
    {"remote_timeouts", nullptr, &SRemoteCacheCounters::m_timeouts},
    {"remote_damaged", nullptr, &SRemoteCacheCounters::m_damaged},
    {"remote_bytes_read", nullptr, &SRemoteCacheCounters::m_bytesRead},
    {"remote_bytes_written", nullptr, &SRemoteCacheCounters::m_bytesWritten},
};

std::uint64_t& Field(SBinaryCacheCounters& counters, const SCounterKey& key) {
  // The null test picks the struct: the row of "hits" reads counters itself, the row of
  // "remote_hits" has a null m_member and reads counters.m_remote. A row with both pointers null
  // would be undefined behaviour here.
  return key.m_member != nullptr ? counters.*key.m_member : counters.m_remote.*key.m_remoteMember;
}

std::uint64_t Field(const SBinaryCacheCounters& counters, const SCounterKey& key) {
  // The cast only lets both overloads share one lookup; the counter is returned by value, so
  // nothing is written through it.
  return Field(const_cast<SBinaryCacheCounters&>(counters), key);
}

bool ParseNumber(const std::string& text, std::uint64_t& value) {
  // strtoull would skip leading blanks and take a sign, turning "-1" into 18446744073709551615, so
  // the first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoull reports overflow through errno and never resets it, so an older error would otherwise
  // make a good number fail.
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// ParseLine splits a line at white space, so a path must hold none once written; "%" is escaped
// too, or UnescapePath would take it for the start of an escape.
std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  // As unsigned char, bytes from 0x80 up (UTF-8 names) compare above the space and are copied as
  // they are; the shift below also needs a value that is not negative.
  for (unsigned char c : path) {
    if (c <= ' ' || c == '%' || c == 0x7F) {
      escaped += '%';
      // The high half comes first: a space, 0x20, becomes "%20".
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapePath(const std::string& escaped, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      path += escaped[i];
      continue;
    }
    // Both digits must be there: in "a%2" the "%" is at 1, and 1 + 2 reaches the size 3, so the
    // path is refused.
    if (i + 2 >= escaped.size()) return false;
    const int high = HexDigit(escaped[i + 1]), low = HexDigit(escaped[i + 2]);
    if (high < 0 || low < 0) return false;
    path += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  // A hits line without a path arrives here as an empty string and is refused.
  return !path.empty();
}

// Reads one "key value [path]" line into file; one that does not parse
// changes nothing.
void ParseLine(const std::string& line, SCounterFile& file) {
  std::istringstream words(line);
  std::string key, valueText, pathText, extra;
  std::uint64_t value = 0;
  if (!(words >> key >> valueText) || !ParseNumber(valueText, value)) return;
  words >> pathText >> extra;
  if (key == kReadOnlyHits) {
    std::string path;
    if (!extra.empty() || !UnescapePath(pathText, path)) return;
    // Lines that repeat a path add up, while a repeated key of the table keeps its last value.
    file.m_counters.m_readFolderHits[path] += value;
    return;
  }
  std::uint64_t* target = nullptr;
  for (const SCounterKey& known : kCounterKeys) {
    if (key == known.m_key) target = &Field(file.m_counters, known);
  }
  if (key == "files") target = &file.m_files;
  if (key == "bytes") target = &file.m_bytes;
  if (key == "counted_at") {
    if (!pathText.empty()) return;
    file.m_countedAt = static_cast<std::int64_t>(value);
    // Only this key marks the folder as counted, so files and bytes lines without it leave
    // m_counted false.
    file.m_counted = true;
    return;
  }
  if (target == nullptr) {
    // The raw line is kept, not its words, so further words of a later format survive; its second
    // word must still have parsed as a number.
    file.m_unknown.push_back(line);
    return;
  }
  if (!pathText.empty()) return;
  *target = value;
}

}  // namespace

SCounterFile ParseCounterFile(const std::vector<unsigned char>& bytes) {
  SCounterFile file;
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::string line;
  // Empty input or another first line gives the default counters, with no later line looked at.
  if (!std::getline(lines, line) || line != kFirstLine) return file;
  while (std::getline(lines, line)) ParseLine(line, file);
  return file;
}

std::vector<unsigned char> FormatCounterFile(const SCounterFile& file) {
  std::ostringstream text;
  text << kFirstLine << '\n';
  // Zeros that were never counted are not written, since the counted_at line would make them read
  // back as a real count.
  if (file.m_counted) {
    text << "files " << file.m_files << "\nbytes " << file.m_bytes << "\ncounted_at "
         << file.m_countedAt << '\n';
  }
  for (const SCounterKey& known : kCounterKeys) {
    text << known.m_key << ' ' << Field(file.m_counters, known) << '\n';
  }
  for (const auto& hits : file.m_counters.m_readFolderHits) {
    text << kReadOnlyHits << ' ' << hits.second << ' ' << EscapePath(hits.first) << '\n';
  }
  for (const std::string& line : file.m_unknown) text << line << '\n';
  const std::string bytes = text.str();
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

void AddCounters(SBinaryCacheCounters& to, const SBinaryCacheCounters& add) {
  for (const SCounterKey& known : kCounterKeys) Field(to, known) += Field(add, known);
  for (const auto& hits : add.m_readFolderHits) to.m_readFolderHits[hits.first] += hits.second;
}

SBinaryCacheCounters CountersGained(const SBinaryCacheCounters& from,
                                    const SBinaryCacheCounters& since) {
  SBinaryCacheCounters gained;
  for (const SCounterKey& known : kCounterKeys) {
    // The counters are unsigned: 12 since 5 gives 7, but a smaller value in from would wrap to a
    // huge one.
    Field(gained, known) = Field(from, known) - Field(since, known);
  }
  for (const auto& hits : from.m_readFolderHits) {
    const auto before = since.m_readFolderHits.find(hits.first);
    // A folder first hit after since was taken has no entry there and counts from 0.
    const std::uint64_t old = before == since.m_readFolderHits.end() ? 0 : before->second;
    // A folder without new hits gets no entry, which IsZero relies on: it tests the map for being
    // empty, not its values.
    if (hits.second > old) gained.m_readFolderHits[hits.first] = hits.second - old;
  }
  return gained;
}

bool IsZero(const SBinaryCacheCounters& counters) {
  for (const SCounterKey& known : kCounterKeys) {
    if (Field(counters, known) != 0) return false;
  }
  return counters.m_readFolderHits.empty();
}

}  // namespace compiler
}  // namespace ondrel
