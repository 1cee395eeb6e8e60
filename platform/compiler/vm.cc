#include "compiler/vm.h"

#include <cstring>

namespace ondrel {
namespace compiler {

using bytecode::CCodeReader;
using bytecode::EOpcode;
using bytecode::EType;

namespace {

bool IsNumeric(EType type) { return type == EType::kFloat || type == EType::kInt; }

std::string At(std::uint32_t function, std::size_t offset) {
  return "function " + std::to_string(function) + " at offset " + std::to_string(offset);
}

}  // namespace

bool CVMWatch::Watch(const backend::vmbackend::VMProgramDatabase& database, std::uint64_t tag) {
  auto info = database.m_watchTags.find(tag);
  if (info == database.m_watchTags.end()) return false;
  auto location = database.m_valueLocations.find(info->second.m_id);
  if (location == database.m_valueLocations.end()) return false;
  m_tags[tag] = location->second;
  return true;
}

bool CVMWatch::GetValue(std::uint64_t tag, VMValue& value) const {
  auto location = m_tags.find(tag);
  if (location == m_tags.end()) return false;
  auto found = m_values.find(location->second);
  if (found == m_values.end()) return false;
  value = found->second;
  return true;
}

bool CVMProgram::Load(const char* bytes, std::uint64_t length, std::string& error) {
  m_functions.clear();
  m_entry = 0;
  const auto* code = reinterpret_cast<const unsigned char*>(bytes);
  if (code == nullptr || length < bytecode::kHeaderSize ||
      std::memcmp(code, bytecode::kMagic, sizeof bytecode::kMagic) != 0) {
    error = "not VM code: the header is missing";
    return false;
  }
  CCodeReader header(code + 4, static_cast<std::size_t>(length - 4));
  std::uint32_t count = 0, entry = 0;
  header.GetU32(count);
  header.GetU32(entry);
  if (count == 0 || entry >= count) {
    error = "bad header: " + std::to_string(count) + " functions, entry " + std::to_string(entry);
    return false;
  }
  if (header.Remaining() / bytecode::kTableEntrySize < count) {
    error = "the function table runs past the end of the code";
    return false;
  }
  std::vector<SFunction> functions(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = 0, size = 0;
    header.GetU32(offset);
    header.GetU32(size);
    if (!LoadFunction(code, length, i, offset, size, functions[i], error)) {
      m_functions.clear();
      return false;
    }
    m_functions.push_back(std::move(functions[i]));  // callees stay visible to later ones
  }
  m_entry = entry;
  return true;
}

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

bool CVMProgram::Run(const std::vector<VMValue>& inputs, std::vector<VMValue>& outputs,
                     std::string& error, CVMWatch* watch) const {
  return Run(m_entry, inputs, outputs, error, watch);
}

bool CVMProgram::Run(std::uint32_t function, const std::vector<VMValue>& inputs,
                     std::vector<VMValue>& outputs, std::string& error, CVMWatch* watch) const {
  if (function >= m_functions.size()) {
    error = "no function " + std::to_string(function);
    return false;
  }
  const SSignature& signature = m_functions[function].m_signature;
  if (inputs.size() != signature.m_inputs.size()) {
    error = "expected " + std::to_string(signature.m_inputs.size()) + " inputs, got " +
            std::to_string(inputs.size());
    return false;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].m_type != signature.m_inputs[i]) {
      error = "input " + std::to_string(i) + " has the wrong type";
      return false;
    }
  }

  // One frame per active call; calls only go to lower functions, so the
  // stack is at most as deep as there are functions.
  struct SFrame {
    std::uint32_t m_function;
    std::size_t m_pc;
    std::vector<VMValue> m_registers;
  };
  auto makeFrame = [this](std::uint32_t index) {
    SFrame frame{index, 0, {}};
    for (EType t : m_functions[index].m_registerTypes)
      frame.m_registers.push_back(VMValue::ZeroOf(t));
    return frame;
  };
  auto record = [watch](const SFrame& frame, std::uint16_t r) {
    if (watch == nullptr || watch->m_tags.empty()) return;
    const CVMWatch::Location location(frame.m_function, r);
    for (const auto& tag : watch->m_tags) {
      if (tag.second == location) {
        watch->m_values[location] = frame.m_registers[r];
        return;
      }
    }
  };

  std::vector<SFrame> stack;
  stack.push_back(makeFrame(function));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    stack.back().m_registers[i] = inputs[i];
    record(stack.back(), static_cast<std::uint16_t>(i));
  }
  while (true) {
    SFrame& frame = stack.back();
    const SFunction& fn = m_functions[frame.m_function];
    const SInstruction& ins = fn.m_code[frame.m_pc++];
    auto& r = frame.m_registers;
    switch (ins.m_op) {
      case EOpcode::kConst:
        r[ins.m_dst] = ins.m_constant;
        break;
      case EOpcode::kMov:
        r[ins.m_dst] = r[ins.m_a];
        break;
      case EOpcode::kNeg:
        r[ins.m_dst] = EvaluateNegate(r[ins.m_a]);
        break;
      case EOpcode::kSelect:
        r[ins.m_dst] = r[ins.m_a].m_int != 0 ? r[ins.m_b] : r[ins.m_c];
        break;
      case EOpcode::kCall: {
        SFrame callee = makeFrame(ins.m_callee);
        for (std::size_t i = 0; i < ins.m_args.size(); ++i)
          callee.m_registers[i] = r[ins.m_args[i]];
        stack.push_back(std::move(callee));
        for (std::size_t i = 0; i < ins.m_args.size(); ++i)
          record(stack.back(), static_cast<std::uint16_t>(i));
        continue;  // `frame` is no longer valid
      }
      case EOpcode::kRet: {
        std::vector<VMValue> results;
        for (std::uint16_t out : fn.m_outputRegisters) results.push_back(r[out]);
        stack.pop_back();
        if (stack.empty()) {
          outputs = std::move(results);
          return true;
        }
        SFrame& caller = stack.back();
        const SInstruction& call = m_functions[caller.m_function].m_code[caller.m_pc - 1];
        for (std::size_t i = 0; i < results.size(); ++i) {
          caller.m_registers[call.m_results[i]] = results[i];
          record(caller, call.m_results[i]);
        }
        continue;
      }
      default:
        if (!EvaluateBinary(ins.m_op, r[ins.m_a], r[ins.m_b], r[ins.m_dst])) {
          error = "integer division by zero (" + At(frame.m_function, ins.m_offset) + ")";
          return false;
        }
        break;
    }
    record(frame, ins.m_dst);
  }
}

}  // namespace compiler
}  // namespace ondrel
