#pragma once

// VMValue: one typed value as the VM computes with it, and the evaluation of
// the VM's operations, shared by the VM and by the compiler's constant
// folding so that both give the same results. Plain values and pure
// functions; any thread.

#include <cstdint>

#include "compiler/bytecode.h"
#include "compiler/compiler_export.h"
#include "datamodel/graph.h"

namespace ondrel {
namespace compiler {

struct VELMORA_COMPILER_API VMValue {
  bytecode::EType m_type = bytecode::EType::kFloat;
  std::int64_t m_int = 0;  // int and bool (0 or 1)
  double m_float = 0.0;

  static VMValue Float(double v) { return VMValue{bytecode::EType::kFloat, 0, v}; }
  static VMValue Int(std::int64_t v) { return VMValue{bytecode::EType::kInt, v, 0.0}; }
  static VMValue Bool(bool v) { return VMValue{bytecode::EType::kBool, v ? 1 : 0, 0.0}; }
  static VMValue ZeroOf(bytecode::EType type) { return VMValue{type, 0, 0.0}; }

  // Conversions from and to the data model's values; ints outside the exact
  // range of a double lose precision on the way out.
  static VMValue FromValue(const datamodel::Value& value);
  datamodel::Value ToValue() const;

  bool operator==(const VMValue& o) const;
};

bytecode::EType TypeCodeOf(datamodel::ValueType type);

// Whether `op` is one of the two-operand arithmetic operations (ADD..MAX),
// and the evaluation of those and of the comparisons (LESS, GREATER, EQUAL).
// The operand types are those the format allows; false (and `result`
// untouched) for an integer division by zero.
bool IsArithmetic(bytecode::EOpcode op);
VELMORA_COMPILER_API bool EvaluateBinary(bytecode::EOpcode op, const VMValue& a, const VMValue& b,
                                         VMValue& result);
VELMORA_COMPILER_API VMValue EvaluateNegate(const VMValue& a);
// The result of an operation on registers (MOV, NEG, the arithmetic, the
// comparisons, SELECT; compiler/operations.h) from its source values in
// code order (SELECT: cond, a, b); the sources it does not have are not
// read. False (and `result` untouched) for an integer division by zero.
bool EvaluateOperation(bytecode::EOpcode op, const VMValue& first, const VMValue& second,
                       const VMValue& third, VMValue& result);

}  // namespace compiler
}  // namespace ondrel
