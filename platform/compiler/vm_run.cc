#include "compiler/vm.h"

namespace ondrel {
namespace compiler {

using bytecode::EOpcode;
using bytecode::EType;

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
