#pragma once

// Item names become part of cache file names. A name is user data and must
// not change which path is written or read, so it is made into one plain
// file-name component: letters, digits, "_", "-" and spaces stay as they
// are; every other byte becomes "%" and two upper-case hexadecimal digits
// (so the encoding is reversible and "/", ".", control characters and NUL
// never reach the file system). A name whose encoding would not fit is cut
// and ends with "~" and the MD5 digest of the whole name; "~" never appears
// in an uncut encoding, so two different names never share a file name.

#include <cstddef>
#include <string>

namespace ondrel {
namespace compiler {

// Longest encoded item name kept whole. Leaves room in a 255-byte file name
// for the rest of the cache name, the ".bin" extension and the suffix of the
// temporary file a save goes through.
constexpr std::size_t kMaxEncodedItemName = 120;

std::string EncodeItemNameForFile(const std::string& name);

}  // namespace compiler
}  // namespace ondrel
