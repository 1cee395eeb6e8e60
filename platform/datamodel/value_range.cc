/*
 * Checks a number against its value type; the result is null or a string literal, so callers free
 * nothing.
 */
#include "datamodel/value_range.h"

#include <cmath>

namespace ondrel {
namespace datamodel {

const char* ValueRangeProblem(const Value& value) {
  const double number = value.m_number;
  switch (value.m_type) {
    // 2.5 fails because trunc gives 2; 9007199254740992 is whole but fails the strict bound.
    case ValueType::kInt:
      // Also false for NaN and the infinities.
      if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0) return nullptr;
      return "must be a whole number from -9007199254740991 to 9007199254740991 for type int";
    case ValueType::kBool:
      if (number == 0.0 || number == 1.0) return nullptr;
      return "must be true, false, 0 or 1 for type bool";
    case ValueType::kFloat:
      break;
  }
  return nullptr;
}

}  // namespace datamodel
}  // namespace ondrel
