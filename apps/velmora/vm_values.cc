/*
 * Turns NAME=VALUE arguments into typed VM values, and VM values back into text or JSON. PortsOf
 * fixes the order of the ports, ParseInputs fills one slot per port in that order, and ParseValue
 * reads each text by its port's type. Bad input leaves through CInputError, so a vector that is
 * returned has a parsed value in each slot.
 */
#include "velmora/vm_values.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "velmora/command_error.h"

namespace velmora {

using ondrel::compiler::VMValue;
using ondrel::datamodel::ValueType;

std::vector<SPortInfo> PortsOf(const ondrel::datamodel::ItemData& compound, bool inputs) {
  std::vector<SPortInfo> ports;
  for (const auto& node : compound.m_graph.m_nodes) {
    if (node.m_op == (inputs ? "input" : "output")) ports.push_back({node.m_name, node.m_type});
  }
  // ParseInputs returns values by position in this list, so another order here would send
  // arguments to other ports.
  std::sort(ports.begin(), ports.end(),
            [](const SPortInfo& a, const SPortInfo& b) { return a.m_name < b.m_name; });
  return ports;
}

namespace {

VMValue ParseValue(const SPortInfo& port, const std::string& text) {
  const std::string where = "input " + port.m_name + ": ";
  if (port.m_type == ValueType::kBool) {
    if (text == "true" || text == "1") return VMValue::Bool(true);
    if (text == "false" || text == "0") return VMValue::Bool(false);
    throw CInputError(where + "\"" + text + "\" is not a bool (true, false, 1 or 0)");
  }
  char* end = nullptr;
  // strtoll and strtod set errno on a range error but do not clear it on success, so an older
  // ERANGE would refuse a good number.
  errno = 0;
  if (port.m_type == ValueType::kInt) {
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, since end then points at the closing zero just as after a
    // full match. "12x" stops at the x and is refused.
    if (text.empty() || *end != '\0' || errno == ERANGE) {
      throw CInputError(where + "\"" + text + "\" is not an int");
    }
    return VMValue::Int(v);
  }
  const double v = std::strtod(text.c_str(), &end);
  // "1e999" sets ERANGE and is refused, while strtod accepts the word "inf" as a value.
  if (text.empty() || *end != '\0' || errno == ERANGE) {
    throw CInputError(where + "\"" + text + "\" is not a float");
  }
  return VMValue::Float(v);
}

}  // namespace

std::vector<VMValue> ParseInputs(const std::vector<SPortInfo>& ports,
                                 const std::vector<std::string>& arguments) {
  std::vector<VMValue> values(ports.size());
  std::set<std::string> given;
  for (const std::string& argument : arguments) {
    // The first "=" splits the argument: "a=b=c" gives the name a and the text "b=c", and "=5" is
    // refused for its empty name.
    const auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw CInputError("\"" + argument + "\" is not of the form NAME=VALUE");
    }
    const std::string name = argument.substr(0, equals);
    auto port = std::find_if(ports.begin(), ports.end(),
                             [&](const SPortInfo& p) { return p.m_name == name; });
    if (port == ports.end()) throw CInputError("the item has no input \"" + name + "\"");
    if (!given.insert(name).second) throw CInputError("input \"" + name + "\" is given twice");
    values[port - ports.begin()] = ParseValue(*port, argument.substr(equals + 1));
  }
  // A slot nobody filled still holds a default VMValue, so missing ports are found through the
  // names in given.
  for (const SPortInfo& port : ports) {
    if (given.count(port.m_name) == 0) {
      throw CInputError("input \"" + port.m_name + "\" needs a value (" + port.m_name + "=...)");
    }
  }
  return values;
}

std::string ValueText(const VMValue& value) {
  using ondrel::compiler::bytecode::EType;
  if (value.m_type == EType::kBool) return value.m_int != 0 ? "true" : "false";
  if (value.m_type == EType::kInt) return std::to_string(value.m_int);
  char text[40];
  // The shortest of these precisions that reads back as the same double.
  for (int precision : {6, 9, 12, 15, 17}) {
    std::snprintf(text, sizeof text, "%.*g", precision, value.m_float);
    // 0.1 stops at 6 digits, one third goes on to 17, which is enough for any double. NaN equals
    // nothing, itself included, so it leaves the loop by its own test.
    if (std::strtod(text, nullptr) == value.m_float || std::isnan(value.m_float)) break;
  }
  return text;
}

nlohmann::json ValueJson(const VMValue& value) {
  using ondrel::compiler::bytecode::EType;
  // The comparison yields a bool, so the JSON holds true or false and not the stored integer.
  if (value.m_type == EType::kBool) return value.m_int != 0;
  if (value.m_type == EType::kInt) return value.m_int;
  // nlohmann::json writes NaN and infinity as null when the value is dumped.
  return value.m_float;
}

const char* TypeText(ondrel::compiler::bytecode::EType type) {
  using ondrel::compiler::bytecode::EType;
  switch (type) {
    case EType::kFloat:
      return "float";
    case EType::kInt:
      return "int";
    case EType::kBool:
      return "bool";
  }
  return "unknown";
}

}  // namespace velmora
