/*
 * Turns an item name and a stamp into one cache file name. EncodeName escapes the name byte by
 * byte and shortens an overlong result with a digest; MakeValueCacheName joins that with the
 * stamp's text.
 */
#include "value_text_cache_name.h"

#include <cstring>

#include "assetdb/hasher.h"
#include "identifiers/vusk_uid.h"

namespace valuetext {

namespace {

bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ' ';
}

std::string IdentifierText(const VuskUID& id) {
  char text[VuskUID::kTextLength + 1];
  id.GetStr(text);
  return text;
}

}  // namespace

std::string EncodeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, so that a byte above 0x7F still gives a table index of 0 to 15. "%" is itself
  // escaped: "a/b%" becomes "a%2Fb%25".
  for (unsigned char c : name) {
    if (KeptAsIs(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  if (encoded.size() <= kMaxEncodedName) return encoded;

  // Hashes the raw name rather than the cut text, so long names with a common beginning still get
  // different suffixes.
  mox4::Hasher hasher("value text cache name");
  hasher.Append(name.data(), name.size());
  const std::string suffix = "~" + IdentifierText(hasher.ComputeMD5());
  // With a 37-character suffix ("~" and 36 of digest text) keep is 83. A "%" at index 82 lowers it
  // to 82, one at 81 lowers it to 81; one at 80 starts an escape that fits whole.
  std::size_t keep = kMaxEncodedName - suffix.size();
  // Never cut inside a "%XX" escape.
  if (encoded[keep - 1] == '%') {
    keep -= 1;
  } else if (encoded[keep - 2] == '%') {
    keep -= 2;
  }
  return encoded.substr(0, keep) + suffix;
}

std::string MakeValueCacheName(const std::string& itemName,
                               const kesh::fwk::CBinarizationStamp& stamp) {
  VuskUID id;
  std::memcpy(id.Bytes(), stamp.m_words, sizeof stamp.m_words);
  return "VALUE_" + EncodeName(itemName) + "_" + IdentifierText(id);
}

}  // namespace valuetext
