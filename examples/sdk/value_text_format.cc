/*
 * Renders a value as a type word and its number; a bool becomes a word instead, with any nonzero
 * number counting as true.
 */
#include "value_text_format.h"

#include <charconv>

namespace valuetext {

namespace {

std::string Number(double number) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters.
  // to_chars writes no terminating zero, hence the pointer range below.
  char buffer[32];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, written.ptr);
}

}  // namespace

std::string FormatValue(const ondrel::datamodel::Value& value) {
  using ondrel::datamodel::ValueType;
  switch (value.m_type) {
    case ValueType::kFloat:
      return "float " + Number(value.m_number);
    case ValueType::kInt:
      return "int " + Number(value.m_number);
    case ValueType::kBool:
      return value.m_number != 0.0 ? "bool true" : "bool false";
  }
  // Reached when m_type holds none of the three listed types.
  return "unknown " + Number(value.m_number);
}

}  // namespace valuetext
