/*
 * Turns a checked program into one run of bytes: magic, function count, entry index, a table with
 * the offset and size of each function, then the functions. Generate writes the table as zeros and
 * patches each entry once GenerateFunction has returned. For one compound that method allocates
 * registers, writes the function's header, then walks the nodes in evaluation order, tracking the
 * registers whose values are known so that Fold can replace an operation by its result. With a
 * database set, RecordNode files each node's code range and registers as the bytes are written.
 */
#include "compiler/code_generator.h"

#include <cstring>
#include <limits>
#include <map>

#include "compiler/operations.h"
#include "compiler/vm_value.h"

namespace ondrel {
namespace compiler {

using bytecode::CCodeWriter;
using bytecode::EOpcode;
using bytecode::EType;
using bytecode::SOperation;

namespace {

// The payload takes 64 bits whatever the type: an int of -1 is written as 0xFFFFFFFFFFFFFFFF,
// while a float keeps its bit pattern, which a numeric cast would lose. The memcpy reads eight
// bytes, so m_float has to be that wide.
void PutConst(CCodeWriter& out, std::uint16_t dst, const VMValue& value) {
  out.PutOp(EOpcode::kConst);
  out.PutU16(dst);
  out.PutU8(static_cast<std::uint8_t>(value.m_type));
  std::uint64_t payload = static_cast<std::uint64_t>(value.m_int);
  if (value.m_type == EType::kFloat) std::memcpy(&payload, &value.m_float, sizeof payload);
  out.PutU64(payload);
}

// An operation on registers; `in` are the node's source registers.
void PutRegisters(CCodeWriter& out, const SOperation& operation, std::uint16_t dst,
                  const std::vector<std::uint16_t>& in) {
  out.PutOp(operation.m_opcode);
  out.PutU16(dst);
  // m_ofNode maps the instruction's source order to the node's port order: with {2, 0, 1}, a
  // select whose `in` is a, b, cond would be written as cond, a, b.
  for (std::size_t i = 0; i < operation.m_sources.m_count; ++i)
    out.PutU16(in[operation.m_sources.m_ofNode[i]]);
}

// No counts are written, as the callee's function header holds them: `in` has one register for
// each callee input and `own` one for each callee output, both in the callee's port order.
void PutCall(CCodeWriter& out, std::size_t callee, const std::vector<std::uint16_t>& in,
             const std::vector<std::uint16_t>& own) {
  out.PutOp(EOpcode::kCall);
  out.PutU16(static_cast<std::uint16_t>(callee));
  for (std::uint16_t r : in) out.PutU16(r);
  for (std::uint16_t r : own) out.PutU16(r);
}

// The value of an operation whose sources folding knows; false when one is
// not known, or when the VM would stop on it (an integer division by zero),
// so that the code computes it.
bool Fold(const SOperation& operation, const std::vector<std::uint16_t>& in,
          const std::map<std::uint16_t, VMValue>& known, VMValue& result) {
  // Slots past m_count stay default-constructed; three are passed on however many the operation
  // takes.
  VMValue sources[bytecode::kMaxSources];
  for (std::size_t i = 0; i < operation.m_sources.m_count; ++i) {
    auto k = known.find(in[operation.m_sources.m_ofNode[i]]);
    if (k == known.end()) return false;
    sources[i] = k->second;
  }
  return EvaluateOperation(operation.m_opcode, sources[0], sources[1], sources[2], result);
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
  // The checker appends a compound after its callees, so the root is last and its index is the
  // entry. The program must hold at least one compound, because count - 1 would wrap on 0.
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
    // Tested before the patches below, which cut offset and size to 32 bits. Positions that
    // GenerateFunction has already cut do no harm, since the run fails here.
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
  // `code` is assigned only here, so a failed or aborted run leaves the caller's vector as it was.
  code = std::move(out.Bytes());
  return true;
}

// Register allocation and code writing both ask this, so a node that gets code also has registers.
// The checker marks the sources of a used node as used, so they are emitted along with it.
bool CCodeGenerator::Emitted(const SCheckedCompound& compound, std::size_t node) const {
  return compound.m_nodes[node].m_used || !m_settings.m_removeUnusedNodes;
}

// A register's number is the size of m_types when it is added: with two inputs, a const and an
// output, the inputs get 0 and 1, the const 2 and the output 3. Inputs get registers even when
// unused, because a call passes one argument for each.
bool CCodeGenerator::AllocateRegisters(const SCheckedCompound& compound, SRegisterFile& registers) {
  const auto& nodes = compound.m_item->m_graph.m_nodes;
  registers.m_ofNode.assign(nodes.size(), {});
  auto allocate = [&](std::size_t node, datamodel::ValueType type) {
    registers.m_ofNode[node].push_back(static_cast<std::uint16_t>(registers.m_types.size()));
    registers.m_types.push_back(TypeCodeOf(type));
  };
  for (const SPort& port : compound.m_inputs) allocate(port.m_node, port.m_type);
  for (std::size_t i : compound.m_order) {
    if (!Emitted(compound, i) || nodes[i].m_op == "input") continue;
    // An output node has no m_outputTypes, so its register comes from its declared type.
    // WriteFunctionHeader and WriteNode rely on finding it at index 0.
    if (nodes[i].m_op == "output") allocate(i, nodes[i].m_type);
    for (datamodel::ValueType type : compound.m_nodes[i].m_outputTypes) allocate(i, type);
    if (registers.m_types.size() > bytecode::kMaxRegisters) {
      m_reporter.Report(ErrorReporter::kError,
                        "compound '" + compound.m_item->m_uid + "' needs too many registers");
      return false;
    }
  }
  return true;
}

// Four registers and one output make a header of 12 bytes: three 16-bit counts, four type bytes
// and one 16-bit register number.
void CCodeGenerator::WriteFunctionHeader(const SCheckedCompound& compound,
                                         const SRegisterFile& registers, CCodeWriter& out) {
  out.PutU16(static_cast<std::uint16_t>(registers.m_types.size()));
  out.PutU16(static_cast<std::uint16_t>(compound.m_inputs.size()));
  out.PutU16(static_cast<std::uint16_t>(compound.m_outputs.size()));
  for (EType type : registers.m_types) out.PutU8(static_cast<std::uint8_t>(type));
  for (const SPort& port : compound.m_outputs) out.PutU16(registers.m_ofNode[port.m_node][0]);
}

void CCodeGenerator::WriteNode(const SCheckedCompound& compound, std::size_t node,
                               const std::vector<std::uint16_t>& in,
                               const std::vector<std::uint16_t>& own,
                               std::map<std::uint16_t, VMValue>& known, CCodeWriter& out) {
  const std::string& op = compound.m_item->m_graph.m_nodes[node].m_op;
  const SCheckedNode& checked = compound.m_nodes[node];
  // The value of a read item is written into the code as a constant, so a later edit of that item
  // shows only after another compile.
  if (op == "const" || op == "read") {
    const VMValue value = VMValue::FromValue(checked.m_value);
    PutConst(out, own[0], value);
    known[own[0]] = value;
  } else if (op == "output") {
    // The copy gives each output a register of its own, even when two outputs share a source.
    PutRegisters(out, bytecode::OperationOf(EOpcode::kMov), own[0], in);
  } else if (op == "instance") {
    PutCall(out, checked.m_callee, in, own);
  } else if (const SOperation* operation = bytecode::FindGraphOperation(op)) {
    VMValue result;
    if (m_settings.m_foldConstants && Fold(*operation, in, known, result)) {
      PutConst(out, own[0], result);
      // Recording the result lets folding run along a chain: 2 * 3 becomes 6, and a later 6 + 1
      // becomes 7. The constants 2 and 3 still keep their code, since m_used was settled by the
      // checker.
      known[own[0]] = result;
    } else {
      PutRegisters(out, *operation, own[0], in);
    }
  }
  // An input has no code: its register is filled by the caller.
}

void CCodeGenerator::RecordNode(const SCheckedCompound& compound, std::uint32_t function,
                                std::size_t node, const std::vector<std::uint16_t>& in,
                                const std::vector<std::uint16_t>& own, std::uint32_t begin,
                                std::uint32_t end) {
  const core::DataID id = NodeID(compound, function, compound.m_item->m_graph.m_nodes[node].m_id);
  m_database->m_codeRanges[id] = {begin, end};
  // A node without code, such as an input, begins where the next node does, so recording it would
  // make two nodes compete for one key.
  if (end != begin) m_database->m_instructionNodes[begin] = id;
  m_database->m_inputRegisters[id].assign(in.begin(), in.end());
  m_database->m_outputRegisters[id].assign(own.begin(), own.end());
  if (!own.empty()) {
    // Of an instance with several outputs, only the first gets a value location and a watch tag.
    // The tag counter is a member, so tags run on from 1 across functions.
    m_database->m_valueLocations[id] = {function, own[0]};
    m_database->m_watchTags[m_nextWatchTag++].m_id = id;
  }
}

bool CCodeGenerator::GenerateFunction(const SCheckedProgram& program, std::uint32_t index,
                                      CCodeWriter& out) {
  const SCheckedCompound& compound = program.m_compounds[index];
  SRegisterFile registers;
  if (!AllocateRegisters(compound, registers)) return false;
  WriteFunctionHeader(compound, registers, out);
  // Starts empty for each function and never gains an input's register, whose value depends on the
  // call. One node writes each register, so an entry cannot go stale.
  std::map<std::uint16_t, VMValue> known;  // registers whose value folding knows
  for (std::size_t i : compound.m_order) {
    if (Aborted()) return false;
    if (!Emitted(compound, i)) continue;
    std::vector<std::uint16_t> in;
    // m_order puts sources first, so their code is written and their known values are recorded by
    // now.
    for (const auto& source : compound.m_nodes[i].m_sources)
      in.push_back(registers.m_ofNode[source.first][source.second]);
    const std::vector<std::uint16_t>& own = registers.m_ofNode[i];
    const auto begin = static_cast<std::uint32_t>(out.Size());
    WriteNode(compound, i, in, own, known, out);
    if (m_database != nullptr)
      RecordNode(compound, index, i, in, own, begin, static_cast<std::uint32_t>(out.Size()));
  }
  out.PutOp(EOpcode::kRet);
  return true;
}

}  // namespace compiler
}  // namespace ondrel
