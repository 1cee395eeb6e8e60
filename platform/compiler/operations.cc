/*
 * Holds one constant row per opcode, from kConst to kRet, and finds rows by opcode byte or by
 * graph operation name. The byte lookup indexes the table directly, which is right only while each
 * row sits at its opcode's distance from kConst; compile-time checks hold it to that. The name
 * lookup scans the rows. Both return pointers into the table itself, so callers free nothing.
 */
#include "compiler/operations.h"

#include <iterator>

namespace ondrel {
namespace compiler {
namespace bytecode {

namespace {

// Entries of m_ofNode not given here are zero, so Sources() and Sources(0) differ only in m_count;
// read no entry beyond that count.
constexpr SSources Sources() { return {0, {}}; }
constexpr SSources Sources(std::uint8_t a) { return {1, {a}}; }
constexpr SSources Sources(std::uint8_t a, std::uint8_t b) { return {2, {a, b}}; }
constexpr SSources Sources(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return {3, {a, b, c}};
}

// The two-operand operations differ only in their opcode and graph
// operation, and the comparisons in their type rule.
constexpr SOperation Arithmetic(EOpcode opcode, const char* graphOp) {
  return {opcode,  EOperands::kRegisters, ETypeRule::kArithmetic,    Sources(0, 1),
          graphOp, "bad operands",        "arithmetic type mismatch"};
}
constexpr SOperation Comparison(EOpcode opcode, ETypeRule types, const char* graphOp) {
  return {opcode,         EOperands::kRegisters,     types, Sources(0, 1), graphOp,
          "bad operands", "comparison type mismatch"};
}

// In opcode order, from kConst on.
constexpr SOperation kOperations[] = {
    {EOpcode::kConst, EOperands::kConstant, ETypeRule::kNone, Sources(), nullptr,
     "bad CONST operands", "CONST type mismatch"},
    {EOpcode::kMov, EOperands::kRegisters, ETypeRule::kCopy, Sources(0), nullptr,
     "bad MOV operands", "MOV type mismatch"},
    Arithmetic(EOpcode::kAdd, "add"),
    Arithmetic(EOpcode::kSub, "sub"),
    Arithmetic(EOpcode::kMul, "mul"),
    Arithmetic(EOpcode::kDiv, "div"),
    Arithmetic(EOpcode::kMin, "min"),
    Arithmetic(EOpcode::kMax, "max"),
    {EOpcode::kNeg, EOperands::kRegisters, ETypeRule::kNegation, Sources(0), "neg",
     "bad NEG operands", "NEG type mismatch"},
    Comparison(EOpcode::kLess, ETypeRule::kOrdering, "less"),
    Comparison(EOpcode::kGreater, ETypeRule::kOrdering, "greater"),
    Comparison(EOpcode::kEqual, ETypeRule::kEquality, "equal"),
    // The graph's sources are a, b, cond; the instruction's cond, a, b.
    {EOpcode::kSelect, EOperands::kRegisters, ETypeRule::kSelection, Sources(2, 0, 1), "select",
     "bad SELECT operands", "SELECT type mismatch"},
    {EOpcode::kCall, EOperands::kCall, ETypeRule::kNone, Sources(), nullptr, "bad CALL operands",
     nullptr},
    {EOpcode::kRet, EOperands::kNone, ETypeRule::kNone, Sources(), nullptr, nullptr, nullptr},
};

constexpr auto kFirstOpcode = static_cast<std::uint8_t>(EOpcode::kConst);

constexpr bool InOpcodeOrder() {
  for (std::size_t i = 0; i < std::size(kOperations); ++i) {
    if (static_cast<std::size_t>(kOperations[i].m_opcode) != kFirstOpcode + i) return false;
  }
  return true;
}
static_assert(InOpcodeOrder(), "kOperations lists every opcode once, in order");
// A table that lost its last rows would still be in order, so its length is tied to kRet as well.
static_assert(static_cast<std::size_t>(EOpcode::kRet) + 1 - kFirstOpcode == std::size(kOperations),
              "kOperations ends with the last opcode");

}  // namespace

const SOperation* FindOperation(std::uint8_t opcode) {
  // kConst gives index 0 and kRet the last row. A smaller byte wraps round to a huge index, which
  // the next line refuses.
  const std::size_t index = opcode - std::size_t{kFirstOpcode};
  if (opcode < kFirstOpcode || index >= std::size(kOperations)) return nullptr;
  return &kOperations[index];
}

// The pointer is dereferenced untested, so `opcode` must have a row; a byte that may be none goes
// to FindOperation.
const SOperation& OperationOf(EOpcode opcode) {
  return *FindOperation(static_cast<std::uint8_t>(opcode));
}

const SOperation* FindGraphOperation(const std::string& op) {
  for (const SOperation& operation : kOperations) {
    // The null test must come first: comparing a std::string with a null pointer is undefined.
    if (operation.m_graphOp != nullptr && op == operation.m_graphOp) return &operation;
  }
  return nullptr;
}

}  // namespace bytecode
}  // namespace compiler
}  // namespace ondrel
