#pragma once

// The text form of a value item: its type, a space and its number, for
// example "float 2.5", "int -3" or "bool true". Numbers are written in the
// shortest form that reads back exactly, independent of the locale, so that
// worker threads may format at the same time.

#include <cstdint>
#include <string>

#include "datamodel/graph.h"

namespace valuetext {

// Goes into every stamp; raise it whenever the text form changes.
constexpr std::uint32_t kValueTextFormatVersion = 1;

std::string FormatValue(const ondrel::datamodel::Value& value);

}  // namespace valuetext
