#include <cstring>

#include "compiler/vm.h"

namespace ondrel {
namespace compiler {

using bytecode::CCodeReader;
using bytecode::EOpcode;
using bytecode::EType;

namespace {

bool IsNumeric(EType type) { return type == EType::kFloat || type == EType::kInt; }

}  // namespace

bool CVMProgram::LoadFunction(const unsigned char* code, std::uint64_t length, std::uint32_t index,
                              std::uint32_t offset, std::uint32_t size, SFunction& function,
                              std::string& error) const {
  if (offset > length || size > length - offset) {
    error = "function " + std::to_string(index) + " lies outside the code";
    return false;
  }
  CCodeReader in(code + offset, size);
  auto fail = [&](const std::string& what) {
    error = what + " (" + At(index, offset + in.Position()) + ")";
    return false;
  };
  std::uint16_t registers = 0, inputs = 0, outputs = 0;
  if (!in.GetU16(registers) || !in.GetU16(inputs) || !in.GetU16(outputs))
    return fail("truncated function header");
  if (inputs > registers) return fail("more inputs than registers");
  for (std::uint16_t r = 0; r < registers; ++r) {
    std::uint8_t type = 0;
    if (!in.GetU8(type)) return fail("truncated register types");
    if (type > static_cast<std::uint8_t>(EType::kBool)) return fail("unknown register type");
    function.m_registerTypes.push_back(static_cast<EType>(type));
  }
  const auto& types = function.m_registerTypes;
  auto reg = [&](std::uint16_t& r) { return in.GetU16(r) && r < registers; };
  for (std::uint16_t o = 0; o < outputs; ++o) {
    std::uint16_t r = 0;
    if (!reg(r)) return fail("bad output register");
    function.m_outputRegisters.push_back(r);
    function.m_signature.m_outputs.push_back(types[r]);
  }
  function.m_signature.m_inputs.assign(types.begin(), types.begin() + inputs);

  bool ended = false;
  while (in.Remaining() > 0) {
    if (ended) return fail("code after RET");
    SInstruction ins;
    ins.m_offset = static_cast<std::uint32_t>(offset + in.Position());
    std::uint8_t op = 0;
    in.GetU8(op);
    ins.m_op = static_cast<EOpcode>(op);
    switch (ins.m_op) {
      case EOpcode::kConst: {
        std::uint8_t type = 0;
        std::uint64_t payload = 0;
        if (!reg(ins.m_dst) || !in.GetU8(type) || !in.GetU64(payload))
          return fail("bad CONST operands");
        if (type != static_cast<std::uint8_t>(types[ins.m_dst])) return fail("CONST type mismatch");
        if (types[ins.m_dst] == EType::kFloat) {
          double v;
          std::memcpy(&v, &payload, sizeof v);
          ins.m_constant = VMValue::Float(v);
        } else if (types[ins.m_dst] == EType::kInt) {
          ins.m_constant = VMValue::Int(static_cast<std::int64_t>(payload));
        } else {
          if (payload > 1) return fail("bad bool constant");
          ins.m_constant = VMValue::Bool(payload == 1);
        }
        break;
      }
      case EOpcode::kMov:
        if (!reg(ins.m_dst) || !reg(ins.m_a)) return fail("bad MOV operands");
        if (types[ins.m_dst] != types[ins.m_a]) return fail("MOV type mismatch");
        break;
      case EOpcode::kNeg:
        if (!reg(ins.m_dst) || !reg(ins.m_a)) return fail("bad NEG operands");
        if (types[ins.m_dst] != types[ins.m_a] || !IsNumeric(types[ins.m_a]))
          return fail("NEG type mismatch");
        break;
      case EOpcode::kAdd:
      case EOpcode::kSub:
      case EOpcode::kMul:
      case EOpcode::kDiv:
      case EOpcode::kMin:
      case EOpcode::kMax:
        if (!reg(ins.m_dst) || !reg(ins.m_a) || !reg(ins.m_b)) return fail("bad operands");
        if (!IsNumeric(types[ins.m_dst]) || types[ins.m_a] != types[ins.m_dst] ||
            types[ins.m_b] != types[ins.m_dst])
          return fail("arithmetic type mismatch");
        break;
      case EOpcode::kLess:
      case EOpcode::kGreater:
      case EOpcode::kEqual:
        if (!reg(ins.m_dst) || !reg(ins.m_a) || !reg(ins.m_b)) return fail("bad operands");
        if (types[ins.m_dst] != EType::kBool || types[ins.m_a] != types[ins.m_b] ||
            (ins.m_op != EOpcode::kEqual && !IsNumeric(types[ins.m_a])))
          return fail("comparison type mismatch");
        break;
      case EOpcode::kSelect:
        if (!reg(ins.m_dst) || !reg(ins.m_a) || !reg(ins.m_b) || !reg(ins.m_c))
          return fail("bad SELECT operands");
        if (types[ins.m_a] != EType::kBool || types[ins.m_b] != types[ins.m_dst] ||
            types[ins.m_c] != types[ins.m_dst])
          return fail("SELECT type mismatch");
        break;
      case EOpcode::kCall: {
        if (!in.GetU16(ins.m_callee)) return fail("bad CALL operands");
        if (ins.m_callee >= index) return fail("CALL of a function that is not lower");
        const SFunction& callee = m_functions[ins.m_callee];
        for (EType t : callee.m_signature.m_inputs) {
          std::uint16_t r = 0;
          if (!reg(r) || types[r] != t) return fail("bad CALL argument");
          ins.m_args.push_back(r);
        }
        for (EType t : callee.m_signature.m_outputs) {
          std::uint16_t r = 0;
          if (!reg(r) || types[r] != t) return fail("bad CALL result");
          ins.m_results.push_back(r);
        }
        break;
      }
      case EOpcode::kRet:
        ended = true;
        break;
      default:
        return fail("unknown opcode " + std::to_string(op));
    }
    function.m_code.push_back(std::move(ins));
  }
  if (!ended) return fail("missing RET");
  return true;
}

}  // namespace compiler
}  // namespace ondrel
