#include "compiler/code_generator.h"

#include <cstring>
#include <limits>
#include <map>

#include "compiler/vm_value.h"

namespace ondrel {
namespace compiler {

using bytecode::CCodeWriter;
using bytecode::EOpcode;
using bytecode::EType;
using datamodel::Node;

namespace {

EOpcode OpcodeOf(const std::string& op) {
  static const std::map<std::string, EOpcode> opcodes = {
      {"add", EOpcode::kAdd},     {"sub", EOpcode::kSub},      {"mul", EOpcode::kMul},
      {"div", EOpcode::kDiv},     {"min", EOpcode::kMin},      {"max", EOpcode::kMax},
      {"neg", EOpcode::kNeg},     {"less", EOpcode::kLess},    {"greater", EOpcode::kGreater},
      {"equal", EOpcode::kEqual}, {"select", EOpcode::kSelect}};
  return opcodes.at(op);
}

void PutConst(CCodeWriter& out, std::uint16_t dst, const VMValue& value) {
  out.PutOp(EOpcode::kConst);
  out.PutU16(dst);
  out.PutU8(static_cast<std::uint8_t>(value.m_type));
  std::uint64_t payload = static_cast<std::uint64_t>(value.m_int);
  if (value.m_type == EType::kFloat) std::memcpy(&payload, &value.m_float, sizeof payload);
  out.PutU64(payload);
}

}  // namespace

bool CCodeGenerator::Aborted() const {
  return m_abort != nullptr && __atomic_load_n(m_abort, __ATOMIC_ACQUIRE);
}

core::DataID CCodeGenerator::NodeID(const SCheckedCompound& compound, std::uint32_t function,
                                    const std::string& node) const {
  core::DataID::DataIDElem element;
  element.m_library = datamodel::LibRef(m_libraryId);
  element.m_compound = compound.m_item->m_uid;
  element.m_kind = node.empty() ? core::DataID::kCompoundKind : core::DataID::kNodeKind;
  element.m_node = node;
  element.m_function = function;
  return core::DataID(std::move(element));
}

bool CCodeGenerator::Generate(const SCheckedProgram& program, std::vector<unsigned char>& code) {
  const auto count = static_cast<std::uint32_t>(program.m_compounds.size());
  if (count > bytecode::kMaxFunctions) {
    m_reporter.Report(ErrorReporter::kError, "too many compounds for one program");
    return false;
  }
  CCodeWriter out;
  for (unsigned char c : bytecode::kMagic) out.PutU8(c);
  out.PutU32(count);
  out.PutU32(count - 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    out.PutU32(0);
    out.PutU32(0);
  }
  if (m_database != nullptr) {
    *m_database = backend::vmbackend::VMProgramDatabase();
    m_database->m_optimized = m_settings.m_removeUnusedNodes || m_settings.m_foldConstants;
    m_database->m_entryFunction = count - 1;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Aborted()) return false;
    const std::size_t start = out.Size();
    if (!GenerateFunction(program, i, out)) return false;
    if (out.Size() > std::numeric_limits<std::uint32_t>::max()) {
      m_reporter.Report(ErrorReporter::kError, "the code exceeds 4 GiB");
      return false;
    }
    out.PatchU32(bytecode::kHeaderSize + i * bytecode::kTableEntrySize,
                 static_cast<std::uint32_t>(start));
    out.PatchU32(bytecode::kHeaderSize + i * bytecode::kTableEntrySize + 4,
                 static_cast<std::uint32_t>(out.Size() - start));
    if (m_database != nullptr) {
      m_database->m_functions[i] = backend::vmbackend::VMProgramDatabase::FunctionDefinition{
          NodeID(program.m_compounds[i], i, std::string()), start};
    }
  }
  code = std::move(out.Bytes());
  return true;
}

bool CCodeGenerator::GenerateFunction(const SCheckedProgram& program, std::uint32_t index,
                                      CCodeWriter& out) {
  const SCheckedCompound& compound = program.m_compounds[index];
  const auto& nodes = compound.m_item->m_graph.m_nodes;
  auto emitted = [&](std::size_t node) {
    return compound.m_nodes[node].m_used || !m_settings.m_removeUnusedNodes;
  };

  // Registers: the inputs first, in signature order, then the outputs of
  // every node that gets code, in evaluation order.
  std::vector<EType> types;
  std::vector<std::vector<std::uint16_t>> registers(nodes.size());
  auto allocate = [&](std::size_t node, datamodel::ValueType type) {
    registers[node].push_back(static_cast<std::uint16_t>(types.size()));
    types.push_back(TypeCodeOf(type));
  };
  for (const SPort& port : compound.m_inputs) allocate(port.m_node, port.m_type);
  for (std::size_t i : compound.m_order) {
    if (!emitted(i) || nodes[i].m_op == "input") continue;
    if (nodes[i].m_op == "output") allocate(i, nodes[i].m_type);
    for (datamodel::ValueType type : compound.m_nodes[i].m_outputTypes) allocate(i, type);
    if (types.size() > bytecode::kMaxRegisters) {
      m_reporter.Report(ErrorReporter::kError,
                        "compound '" + compound.m_item->m_uid + "' needs too many registers");
      return false;
    }
  }

  out.PutU16(static_cast<std::uint16_t>(types.size()));
  out.PutU16(static_cast<std::uint16_t>(compound.m_inputs.size()));
  out.PutU16(static_cast<std::uint16_t>(compound.m_outputs.size()));
  for (EType type : types) out.PutU8(static_cast<std::uint8_t>(type));
  for (const SPort& port : compound.m_outputs) out.PutU16(registers[port.m_node][0]);

  std::map<std::uint16_t, VMValue> known;  // registers whose value folding knows
  for (std::size_t i : compound.m_order) {
    if (Aborted()) return false;
    if (!emitted(i)) continue;
    const Node& node = nodes[i];
    const SCheckedNode& checked = compound.m_nodes[i];
    std::vector<std::uint16_t> in;
    for (const auto& source : checked.m_sources)
      in.push_back(registers[source.first][source.second]);
    const std::vector<std::uint16_t>& own = registers[i];
    const auto begin = static_cast<std::uint32_t>(out.Size());

    if (node.m_op == "const" || node.m_op == "read") {
      const VMValue value = VMValue::FromValue(checked.m_value);
      PutConst(out, own[0], value);
      known[own[0]] = value;
    } else if (node.m_op == "output") {
      out.PutOp(EOpcode::kMov);
      out.PutU16(own[0]);
      out.PutU16(in[0]);
    } else if (node.m_op == "instance") {
      out.PutOp(EOpcode::kCall);
      out.PutU16(static_cast<std::uint16_t>(checked.m_callee));
      for (std::uint16_t r : in) out.PutU16(r);
      for (std::uint16_t r : own) out.PutU16(r);
    } else if (node.m_op != "input") {
      const EOpcode op = OpcodeOf(node.m_op);
      bool folded = false;
      if (m_settings.m_foldConstants) {
        std::vector<VMValue> values;
        for (std::uint16_t r : in) {
          auto k = known.find(r);
          if (k != known.end()) values.push_back(k->second);
        }
        VMValue result;
        if (values.size() == in.size()) {
          if (op == EOpcode::kNeg) {
            result = EvaluateNegate(values[0]);
            folded = true;
          } else if (op == EOpcode::kSelect) {  // sources: a, b, cond
            result = values[2].m_int != 0 ? values[0] : values[1];
            folded = true;
          } else {
            folded = EvaluateBinary(op, values[0], values[1], result);
          }
        }
        if (folded) {
          PutConst(out, own[0], result);
          known[own[0]] = result;
        }
      }
      if (!folded) {
        out.PutOp(op);
        out.PutU16(own[0]);
        if (op == EOpcode::kSelect) {
          out.PutU16(in[2]);
          out.PutU16(in[0]);
          out.PutU16(in[1]);
        } else {
          for (std::uint16_t r : in) out.PutU16(r);
        }
      }
    }

    if (m_database == nullptr) continue;
    const core::DataID id = NodeID(compound, index, node.m_id);
    const auto end = static_cast<std::uint32_t>(out.Size());
    m_database->m_codeRanges[id] = {begin, end};
    if (end != begin) m_database->m_instructionNodes[begin] = id;
    m_database->m_inputRegisters[id].assign(in.begin(), in.end());
    m_database->m_outputRegisters[id].assign(own.begin(), own.end());
    if (!own.empty()) {
      m_database->m_valueLocations[id] = {index, own[0]};
      m_database->m_watchTags[m_nextWatchTag++].m_id = id;
    }
  }
  out.PutOp(EOpcode::kRet);
  return true;
}

}  // namespace compiler
}  // namespace ondrel
