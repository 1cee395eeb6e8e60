#pragma once

// Cache names of value texts: "VALUE_", the item's name made into one plain
// file-name component, "_" and the stamp's identifier text. The plug-in's
// own name encoding is internal, so this is a small equivalent with the same
// rule: letters, digits, "_", "-" and spaces stay; every other byte becomes
// "%" and two upper-case hexadecimal digits; a name whose encoding is longer
// than kMaxEncodedName is cut and ends with "~" and the MD5 digest of the
// whole name, so no name can reach another folder or collide with another.

#include <cstddef>
#include <string>

#include "framework/binarization_records.h"

namespace valuetext {

constexpr std::size_t kMaxEncodedName = 120;

std::string EncodeName(const std::string& name);

std::string MakeValueCacheName(const std::string& itemName,
                               const kesh::fwk::CBinarizationStamp& stamp);

}  // namespace valuetext
