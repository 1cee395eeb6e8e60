/*
 * Evaluates the VM's operations on typed values and converts those values to and from the data
 * model. EvaluateOperation handles moves, negation and selection itself and passes the rest to
 * EvaluateBinary, which splits into comparisons, float arithmetic and integer arithmetic. Integer
 * arithmetic wraps modulo 2^64, and only a zero integer divisor makes a permitted operation fail.
 */
#include "compiler/vm_value.h"

#include <algorithm>
#include <cmath>

namespace ondrel {
namespace compiler {

using bytecode::EOpcode;
using bytecode::EType;

namespace {

// Wrapping integer arithmetic without signed overflow.
std::int64_t Wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Negative numbers map modulo 2^64: -1 becomes 2^64 - 1, and adding 1 to that gives 0 again.
std::uint64_t U(std::int64_t v) { return static_cast<std::uint64_t>(v); }

bool EvaluateInt(EOpcode op, std::int64_t a, std::int64_t b, std::int64_t& r) {
  switch (op) {
    case EOpcode::kAdd:
      r = Wrap(U(a) + U(b));
      return true;
    case EOpcode::kSub:
      r = Wrap(U(a) - U(b));
      return true;
    case EOpcode::kMul:
      r = Wrap(U(a) * U(b));
      return true;
    case EOpcode::kDiv:
      if (b == 0) return false;
      // The one quotient that overflows wraps to itself.
      r = (b == -1) ? Wrap(0 - U(a)) : a / b;
      return true;
    case EOpcode::kMin:
      r = std::min(a, b);
      return true;
    case EOpcode::kMax:
      r = std::max(a, b);
      return true;
    default:
      return false;
  }
}

// Division by zero follows floating-point rules and gives an infinity or NaN, so there is no
// failure result. fmin and fmax return the other operand when one is NaN. The default case is MAX,
// so callers must pass arithmetic opcodes only.
double EvaluateFloat(EOpcode op, double a, double b) {
  switch (op) {
    case EOpcode::kAdd:
      return a + b;
    case EOpcode::kSub:
      return a - b;
    case EOpcode::kMul:
      return a * b;
    case EOpcode::kDiv:
      return a / b;
    case EOpcode::kMin:
      return std::fmin(a, b);
    default:
      return std::fmax(a, b);
  }
}

}  // namespace

VMValue VMValue::FromValue(const datamodel::Value& value) {
  switch (value.m_type) {
    case datamodel::ValueType::kInt: {
      // Saturates values outside the int64 range; NaN gives 0.
      const double n = value.m_number;
      // Only NaN differs from itself. It has to be caught before the cast, which is undefined for
      // NaN and for values out of range.
      if (!(n == n)) return Int(0);
      // The limit is 2^63, which a double holds exactly, while INT64_MAX has no exact double.
      if (n >= 9223372036854775808.0) return Int(INT64_MAX);
      if (n <= -9223372036854775808.0) return Int(INT64_MIN);
      // The cast drops the fraction: -2.7 becomes -2.
      return Int(static_cast<std::int64_t>(n));
    }
    case datamodel::ValueType::kBool:
      // NaN counts as true, since it is unequal to 0.0.
      return Bool(value.m_number != 0.0);
    case datamodel::ValueType::kFloat:
      break;
  }
  return Float(value.m_number);
}

datamodel::Value VMValue::ToValue() const {
  switch (m_type) {
    case EType::kInt:
      return datamodel::Value{datamodel::ValueType::kInt, static_cast<double>(m_int)};
    case EType::kBool:
      return datamodel::Value{datamodel::ValueType::kBool, m_int != 0 ? 1.0 : 0.0};
    case EType::kFloat:
      break;
  }
  return datamodel::Value{datamodel::ValueType::kFloat, m_float};
}

// Int 1 and bool true differ by type. Floats compare numerically, so NaN is unequal to itself and
// 0.0 equals -0.0.
bool VMValue::operator==(const VMValue& o) const {
  if (m_type != o.m_type) return false;
  return m_type == EType::kFloat ? m_float == o.m_float : m_int == o.m_int;
}

EType TypeCodeOf(datamodel::ValueType type) {
  switch (type) {
    case datamodel::ValueType::kInt:
      return EType::kInt;
    case datamodel::ValueType::kBool:
      return EType::kBool;
    case datamodel::ValueType::kFloat:
      break;
  }
  return EType::kFloat;
}

// Relies on the arithmetic opcodes being contiguous, from kAdd to kMax.
bool IsArithmetic(EOpcode op) { return op >= EOpcode::kAdd && op <= EOpcode::kMax; }

bool EvaluateBinary(EOpcode op, const VMValue& a, const VMValue& b, VMValue& result) {
  // Only the first operand's type is examined, so both must have the same type; bools are compared
  // through m_int.
  const bool isFloat = a.m_type == EType::kFloat;
  switch (op) {
    case EOpcode::kLess:
      result = VMValue::Bool(isFloat ? a.m_float < b.m_float : a.m_int < b.m_int);
      return true;
    case EOpcode::kGreater:
      result = VMValue::Bool(isFloat ? a.m_float > b.m_float : a.m_int > b.m_int);
      return true;
    case EOpcode::kEqual:
      result = VMValue::Bool(isFloat ? a.m_float == b.m_float : a.m_int == b.m_int);
      return true;
    default:
      break;
  }
  if (!IsArithmetic(op)) return false;
  if (isFloat) {
    result = VMValue::Float(EvaluateFloat(op, a.m_float, b.m_float));
    return true;
  }
  // The quotient goes to a local so that a failed division leaves result untouched.
  std::int64_t r = 0;
  if (!EvaluateInt(op, a.m_int, b.m_int, r)) return false;
  result = VMValue::Int(r);
  return true;
}

VMValue EvaluateNegate(const VMValue& a) {
  if (a.m_type == EType::kFloat) return VMValue::Float(-a.m_float);
  // Subtracting as unsigned avoids signed overflow; INT64_MIN negates to itself.
  return VMValue::Int(Wrap(0 - U(a.m_int)));
}

bool EvaluateOperation(EOpcode op, const VMValue& first, const VMValue& second,
                       const VMValue& third, VMValue& result) {
  switch (op) {
    case EOpcode::kMov:
      result = first;
      return true;
    case EOpcode::kNeg:
      result = EvaluateNegate(first);
      return true;
    case EOpcode::kSelect:
      // The condition is a bool, which is kept in m_int.
      result = first.m_int != 0 ? second : third;
      return true;
    default:
      return EvaluateBinary(op, first, second, result);
  }
}

}  // namespace compiler
}  // namespace ondrel
