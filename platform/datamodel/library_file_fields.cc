/*
 * Turns the text of a "type" field and of an input's source into graph values, reporting unusable
 * text by returning false.
 */
#include "datamodel/library_file_fields.h"

namespace ondrel {
namespace datamodel {

bool ValueTypeNamed(std::string_view text, ValueType& type) {
  if (text == "float") {
    type = ValueType::kFloat;
  } else if (text == "int") {
    type = ValueType::kInt;
  } else if (text == "bool") {
    type = ValueType::kBool;
  } else {
    return false;
  }
  return true;
}

bool SplitSource(std::string_view source, Connection& connection) {
  const std::size_t dot = source.rfind('.');
  // "a.b.out" gives node "a.b" and port "out"; ".out" and "a." are refused, leaving the connection
  // untouched.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == source.size()) return false;
  connection.m_node = std::string(source.substr(0, dot));
  connection.m_port = std::string(source.substr(dot + 1));
  return true;
}

}  // namespace datamodel
}  // namespace ondrel
