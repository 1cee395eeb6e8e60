#pragma once

// The content digest of an item: MD5 over its kind, value and graph in a
// fixed byte form, each number as its type and Value::Bits(), so that two
// contents the compiler tells apart never share a digest. Names and tags are
// not content (they reach cache names, not compiled code), so renaming or
// retagging keeps the digest.

#include "datamodel/graph.h"
#include "identifiers/vusk_uid.h"

namespace ondrel {
namespace datamodel {

VuskUID ComputeContentDigest(const ItemData& item);

}  // namespace datamodel
}  // namespace ondrel
