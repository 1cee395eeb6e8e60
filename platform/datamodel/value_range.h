#pragma once

// Which numbers a value of each type can hold: the one rule that the library
// file applies when it reads a number and the graph compiler applies to
// constants and read values. Any thread.
//
// A value holds its number as a double. An int is a whole number of
// magnitude below 2^53, where every integer has a double of its own (beyond
// it neighbouring integers share one, and far beyond it no int64 holds the
// number at all); a bool is 0 or 1; a float is any number.

#include "datamodel/graph.h"

namespace ondrel {
namespace datamodel {

// Null when the number fits the value's type, else what is wrong as a
// phrase for messages ("must be ... for type int").
const char* ValueRangeProblem(const Value& value);

}  // namespace datamodel
}  // namespace ondrel
