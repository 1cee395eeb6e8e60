#pragma once

// Field values of the library file that both of its parsers read the same
// way (datamodel/library_file_parse.cc and library_file_fast_parse.cc).

#include <string_view>

#include "datamodel/graph.h"

namespace ondrel {
namespace datamodel {

// The value type a "type" field names: "float", "int" or "bool"; false for
// any other text.
bool ValueTypeNamed(std::string_view text, ValueType& type);

// An input's source "node.port", split at its last dot; false when there is
// no dot or either side would be empty.
bool SplitSource(std::string_view source, Connection& connection);

}  // namespace datamodel
}  // namespace ondrel
