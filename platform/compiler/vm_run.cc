#include "compiler/vm.h"

namespace ondrel {
namespace compiler {

using bytecode::EOperands;
using bytecode::EType;

// One run of a loaded program: a stack with one frame per active call
// (calls only go to lower functions, so it is at most as deep as there are
// functions), stepped one instruction at a time by the kind of its
// operation's operands. Records the watched registers as they are written.
// Lives for one Run, on its thread.
class CVMProgram::CInterpreter {
 public:
  CInterpreter(const std::vector<SFunction>& functions, CVMWatch* watch)
      : m_functions(functions), m_watch(watch) {}

  // `inputs` match the function's signature.
  bool Run(std::uint32_t function, const std::vector<VMValue>& inputs,
           std::vector<VMValue>& outputs, std::string& error) {
    SFrame first = MakeFrame(function);
    for (std::size_t i = 0; i < inputs.size(); ++i) first.m_registers[i] = inputs[i];
    Enter(std::move(first), inputs.size());
    while (true) {
      SFrame& frame = m_stack.back();
      const SInstruction& ins = m_functions[frame.m_function].m_code[frame.m_pc++];
      switch (ins.m_operation->m_operands) {
        case EOperands::kConstant:
          frame.m_registers[ins.m_dst] = ins.m_constant;
          Record(frame, ins.m_dst);
          break;
        case EOperands::kRegisters:
          if (!Evaluate(frame, ins)) {
            error = "integer division by zero (" + At(frame.m_function, ins.m_offset) + ")";
            return false;
          }
          Record(frame, ins.m_dst);
          break;
        case EOperands::kCall:
          Call(frame, ins);  // `frame` is no longer valid
          break;
        case EOperands::kNone:
          if (Return(outputs)) return true;
          break;
      }
    }
  }

 private:
  struct SFrame {
    std::uint32_t m_function;
    std::size_t m_pc;
    std::vector<VMValue> m_registers;
  };

  // A frame at the start of `function`, every register zero of its type.
  SFrame MakeFrame(std::uint32_t function) const {
    SFrame frame{function, 0, {}};
    for (EType t : m_functions[function].m_registerTypes)
      frame.m_registers.push_back(VMValue::ZeroOf(t));
    return frame;
  }

  // Makes `frame`, its first `arguments` registers filled in, the running one.
  void Enter(SFrame frame, std::size_t arguments) {
    m_stack.push_back(std::move(frame));
    for (std::size_t i = 0; i < arguments; ++i)
      Record(m_stack.back(), static_cast<std::uint16_t>(i));
  }

  bool Evaluate(SFrame& frame, const SInstruction& ins) {
    auto& r = frame.m_registers;
    return EvaluateOperation(ins.m_operation->m_opcode, r[ins.m_sources[0]], r[ins.m_sources[1]],
                             r[ins.m_sources[2]], r[ins.m_dst]);
  }

  void Call(const SFrame& caller, const SInstruction& call) {
    SFrame callee = MakeFrame(call.m_callee);
    for (std::size_t i = 0; i < call.m_args.size(); ++i)
      callee.m_registers[i] = caller.m_registers[call.m_args[i]];
    Enter(std::move(callee), call.m_args.size());
  }

  // Leaves the running frame with the values of its output registers: into
  // the caller's result registers, or into `outputs` when it was the first
  // frame, which ends the run (true).
  bool Return(std::vector<VMValue>& outputs) {
    std::vector<VMValue> results;
    const SFrame& frame = m_stack.back();
    for (std::uint16_t out : m_functions[frame.m_function].m_outputRegisters)
      results.push_back(frame.m_registers[out]);
    m_stack.pop_back();
    if (m_stack.empty()) {
      outputs = std::move(results);
      return true;
    }
    SFrame& caller = m_stack.back();
    const SInstruction& call = m_functions[caller.m_function].m_code[caller.m_pc - 1];
    for (std::size_t i = 0; i < results.size(); ++i) {
      caller.m_registers[call.m_results[i]] = results[i];
      Record(caller, call.m_results[i]);
    }
    return false;
  }

  // Keeps the value of register r of `frame` when a watch names it.
  void Record(const SFrame& frame, std::uint16_t r) {
    if (m_watch == nullptr || m_watch->m_tags.empty()) return;
    const CVMWatch::Location location(frame.m_function, r);
    for (const auto& tag : m_watch->m_tags) {
      if (tag.second == location) {
        m_watch->m_values[location] = frame.m_registers[r];
        return;
      }
    }
  }

  const std::vector<SFunction>& m_functions;
  CVMWatch* const m_watch;
  std::vector<SFrame> m_stack;
};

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
  return CInterpreter(m_functions, watch).Run(function, inputs, outputs, error);
}

}  // namespace compiler
}  // namespace ondrel
