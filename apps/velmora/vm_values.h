#pragma once

// Values between the command line and the VM: the ports of a compound as
// its compiled function takes them (inputs and outputs ordered by port
// name), NAME=VALUE arguments read with the port's type, and values printed
// back in their shortest exact form. Pure functions.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compiler/vm_value.h"
#include "datamodel/graph.h"

namespace velmora {

struct SPortInfo {
  std::string m_name;
  ondrel::datamodel::ValueType m_type;
};

// The input (inputs true) or output ports of the compound, by name.
std::vector<SPortInfo> PortsOf(const ondrel::datamodel::ItemData& compound, bool inputs);

// The VM inputs in port order from NAME=VALUE texts; throws CInputError for
// a malformed argument, an unknown or repeated name, a value that does not
// fit the port's type, or a port left without a value.
std::vector<ondrel::compiler::VMValue> ParseInputs(const std::vector<SPortInfo>& ports,
                                                   const std::vector<std::string>& arguments);

std::string ValueText(const ondrel::compiler::VMValue& value);
// The value as a JSON number or boolean.
nlohmann::json ValueJson(const ondrel::compiler::VMValue& value);
const char* TypeText(ondrel::compiler::bytecode::EType type);

}  // namespace velmora
