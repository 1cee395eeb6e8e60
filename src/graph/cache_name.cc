/*
 * Escapes a name byte by byte and, only when the result is too long, cuts it and appends a digest
 * of the original name.
 */
#include "graph/cache_name.h"

#include "assetdb/hasher.h"

namespace ondrel {
namespace compiler {

namespace {

bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ' ';
}

}  // namespace

std::string EncodeItemNameForFile(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size());
  for (unsigned char c : name) {
    if (KeptAsIs(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  // The limit counts encoded bytes: 40 slashes give 120 and stay whole, 41 give 123 and are cut.
  if (encoded.size() <= kMaxEncodedItemName) return encoded;

  mox4::Hasher hasher("cache name");
  hasher.Append(name.data(), name.size());
  char digest[VuskUID::kTextLength + 1];
  hasher.ComputeMD5().GetStr(digest);
  const std::string suffix = std::string("~") + digest;
  std::size_t keep = kMaxEncodedItemName - suffix.size();
  // Never cut inside a "%XX" escape.
  for (std::size_t back = 1; back <= 2 && back <= keep; ++back) {
    // A literal '%' is escaped too, so any '%' here starts an escape; with one at keep - 2, the
    // cut would leave "%2" of "%2F".
    if (encoded[keep - back] == '%') {
      keep -= back;
      break;
    }
  }
  return encoded.substr(0, keep) + suffix;
}

}  // namespace compiler
}  // namespace ondrel
