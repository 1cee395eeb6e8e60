#pragma once

// The VM's operations in one table: for each opcode, the operands that
// follow it in the code (compiler/bytecode.h), the types they must have, the
// graph operation that compiles to it, and the errors of a loader that finds
// its operands or their types wrong. The code generator writes instructions
// by it, the VM's loader decodes and checks them by it, and a run executes
// them by it, so that the three read the format alike. Constant data; any
// thread.

#include <cstdint>
#include <string>

#include "compiler/bytecode.h"

namespace ondrel {
namespace compiler {
namespace bytecode {

// What follows an opcode in the code.
enum class EOperands : std::uint8_t {
  kConstant,   // dst, u8 type, 8 payload bytes
  kRegisters,  // dst, then the source registers
  kCall,       // u16 callee, then the callee's argument and result registers
  kNone,       // RET
};

// What the registers of a kRegisters operation must hold.
enum class ETypeRule : std::uint8_t {
  kNone,        // not a kRegisters operation: its own operands say
  kCopy,        // dst, a of one type
  kNegation,    // dst, a of one numeric type
  kArithmetic,  // dst, a, b of one numeric type
  kOrdering,    // a, b of one numeric type; dst bool
  kEquality,    // a, b of one type; dst bool
  kSelection,   // cond bool; dst, a, b of one type
};

constexpr std::size_t kMaxSources = 3;

// The source registers of an operation on registers, after dst: how many,
// and for each the index of the graph node's source (in the order of its
// input port names) that it takes.
struct SSources {
  std::uint8_t m_count;
  std::uint8_t m_ofNode[kMaxSources];
};

struct SOperation {
  EOpcode m_opcode;
  EOperands m_operands;
  ETypeRule m_types;
  SSources m_sources;
  // The graph node's operation that compiles to this one with its sources
  // as the operands; null for the operations the generator writes for
  // nodes of other kinds (CONST, MOV, CALL) and for RET.
  const char* m_graphOp;
  // The loader's errors: operands that cannot be read or name no register;
  // registers of the wrong types.
  const char* m_badOperands;
  const char* m_typeMismatch;
};

// The operation of an opcode byte; null when the byte is none.
const SOperation* FindOperation(std::uint8_t opcode);
// The operation of a known opcode.
const SOperation& OperationOf(EOpcode opcode);
// The operation a graph node of operation `op` compiles to; null for the
// nodes that compile otherwise (input, output, const, read, instance).
const SOperation* FindGraphOperation(const std::string& op);

}  // namespace bytecode
}  // namespace compiler
}  // namespace ondrel
