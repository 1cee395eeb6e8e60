/*
 * Decodes one function body into instructions while checking its registers, types and callees, so
 * that the interpreter can index without checks of its own. A single reader moves forward through
 * the body: counts, register types, output registers, then instructions. That order matters,
 * because register indices are checked against the count and operands against the types read
 * earlier. The first problem ends decoding with an error text.
 */
#include <cstring>

#include "compiler/vm.h"

namespace ondrel {
namespace compiler {

using bytecode::CCodeReader;
using bytecode::EOperands;
using bytecode::EType;
using bytecode::ETypeRule;
using bytecode::SOperation;

namespace {

bool IsNumeric(EType type) { return type == EType::kFloat || type == EType::kInt; }

}  // namespace

// Decodes one function's body in steps: the header (register types,
// outputs), then each instruction by its operation's row in the table of
// operations. A step that finds the code wrong sets the error, naming the
// function and the offset where reading stopped, and returns false. Lives
// for one function of one Load.
class CVMProgram::CFunctionDecoder {
 public:
  // The reader sees only this body, so its positions start at 0; the offset is kept to turn them
  // into code offsets.
  CFunctionDecoder(const unsigned char* body, std::uint32_t index, std::uint32_t offset,
                   std::uint32_t size, const std::vector<SFunction>& lower, SFunction& function,
                   std::string& error)
      : m_in(body, size),
        m_index(index),
        m_offset(offset),
        m_lower(lower),
        m_function(function),
        m_error(error) {}

  // The header must succeed first: it sets the register count and types that instruction checks
  // use.
  bool Decode() { return ReadHeader() && ReadInstructions(); }

 private:
  // Returns false so that a check can fail and leave in one statement. For a body at offset 40
  // with 7 bytes read, the text says offset 47.
  bool Fail(const std::string& what) {
    m_error = what + " (" + At(m_index, m_offset + m_in.Position()) + ")";
    return false;
  }
  // With 3 registers, indices 0 to 2 pass; with none, every index fails. TypeOf does no check
  // itself, so an index must pass here first.
  bool ReadRegister(std::uint16_t& r) { return m_in.GetU16(r) && r < m_registerCount; }
  EType TypeOf(std::uint16_t r) const { return m_function.m_registerTypes[r]; }

  bool ReadHeader() {
    std::uint16_t inputs = 0, outputs = 0;
    if (!m_in.GetU16(m_registerCount) || !m_in.GetU16(inputs) || !m_in.GetU16(outputs))
      return Fail("truncated function header");
    // Inputs occupy the first registers. This check also keeps the range copied into the input
    // signature inside the type list.
    if (inputs > m_registerCount) return Fail("more inputs than registers");
    // Types come before outputs because ReadOutputs looks up the type of each output register.
    if (!ReadRegisterTypes() || !ReadOutputs(outputs)) return false;
    const auto& types = m_function.m_registerTypes;
    m_function.m_signature.m_inputs.assign(types.begin(), types.begin() + inputs);
    return true;
  }

  bool ReadRegisterTypes() {
    for (std::uint16_t r = 0; r < m_registerCount; ++r) {
      std::uint8_t type = 0;
      if (!m_in.GetU8(type)) return Fail("truncated register types");
      // Checked before the cast, so no code above kBool becomes an EType.
      if (type > static_cast<std::uint8_t>(EType::kBool)) return Fail("unknown register type");
      m_function.m_registerTypes.push_back(static_cast<EType>(type));
    }
    return true;
  }

  // A register may be listed more than once; each mention adds one output.
  bool ReadOutputs(std::uint16_t outputs) {
    for (std::uint16_t o = 0; o < outputs; ++o) {
      std::uint16_t r = 0;
      if (!ReadRegister(r)) return Fail("bad output register");
      m_function.m_outputRegisters.push_back(r);
      m_function.m_signature.m_outputs.push_back(TypeOf(r));
    }
    return true;
  }

  // Instructions up to the end of the body; the last one, and only it, is RET.
  bool ReadInstructions() {
    bool ended = false;
    while (m_in.Remaining() > 0) {
      if (ended) return Fail("code after RET");
      SInstruction ins;
      if (!ReadInstruction(ins)) return false;
      // RET is recognised by its lack of operands, not by its opcode.
      ended = ins.m_operation->m_operands == EOperands::kNone;
      m_function.m_code.push_back(std::move(ins));
    }
    // An empty body fails here too. The interpreter has no end-of-code test and relies on the
    // final RET to leave the function.
    return ended || Fail("missing RET");
  }

  bool ReadInstruction(SInstruction& ins) {
    // Taken before the opcode is read, so it is the start of the instruction, which run-time
    // errors report.
    ins.m_offset = static_cast<std::uint32_t>(m_offset + m_in.Position());
    std::uint8_t opcode = 0;
    // The result needs no test: the loop in ReadInstructions calls this only while bytes remain.
    m_in.GetU8(opcode);
    ins.m_operation = bytecode::FindOperation(opcode);
    if (ins.m_operation == nullptr) return Fail("unknown opcode " + std::to_string(opcode));
    switch (ins.m_operation->m_operands) {
      case EOperands::kConstant:
        return ReadConstant(ins);
      case EOperands::kRegisters:
        return ReadRegisters(ins) && CheckTypes(ins);
      case EOperands::kCall:
        return ReadCall(ins);
      case EOperands::kNone:
        break;
    }
    return true;
  }

  // Reads the destination, a type code and a 64-bit payload. The type code must equal the
  // destination's declared type; nothing is converted.
  bool ReadConstant(SInstruction& ins) {
    const SOperation& operation = *ins.m_operation;
    std::uint8_t type = 0;
    std::uint64_t payload = 0;
    if (!ReadRegister(ins.m_dst) || !m_in.GetU8(type) || !m_in.GetU64(payload))
      return Fail(operation.m_badOperands);
    const EType dstType = TypeOf(ins.m_dst);
    if (type != static_cast<std::uint8_t>(dstType)) return Fail(operation.m_typeMismatch);
    if (dstType == EType::kFloat) {
      double v;
      // Copies the bits instead of converting the number: payload 0x3FF0000000000000 becomes 1.0.
      std::memcpy(&v, &payload, sizeof v);
      ins.m_constant = VMValue::Float(v);
    } else if (dstType == EType::kInt) {
      ins.m_constant = VMValue::Int(static_cast<std::int64_t>(payload));
    } else {
      // Keeps bools at exactly 0 or 1, which equality needs because it compares the stored
      // integers.
      if (payload > 1) return Fail("bad bool constant");
      ins.m_constant = VMValue::Bool(payload == 1);
    }
    return true;
  }

  bool ReadRegisters(SInstruction& ins) {
    const SOperation& operation = *ins.m_operation;
    if (!ReadRegister(ins.m_dst)) return Fail(operation.m_badOperands);
    for (std::size_t i = 0; i < operation.m_sources.m_count; ++i) {
      if (!ReadRegister(ins.m_sources[i])) return Fail(operation.m_badOperands);
    }
    return true;
  }

  bool CheckTypes(const SInstruction& ins) {
    // Looks up three sources whatever the operation; rules for fewer sources ignore the rest.
    const EType dst = TypeOf(ins.m_dst), a = TypeOf(ins.m_sources[0]), b = TypeOf(ins.m_sources[1]),
                c = TypeOf(ins.m_sources[2]);
    bool fits = true;
    switch (ins.m_operation->m_types) {
      case ETypeRule::kCopy:
        fits = dst == a;
        break;
      case ETypeRule::kNegation:
        fits = dst == a && IsNumeric(a);
        break;
      case ETypeRule::kArithmetic:
        // There is no implicit conversion: an int destination with one int and one float source is
        // rejected.
        fits = IsNumeric(dst) && a == dst && b == dst;
        break;
      case ETypeRule::kOrdering:
        fits = dst == EType::kBool && a == b && IsNumeric(a);
        break;
      case ETypeRule::kEquality:
        // Unlike ordering, equality also accepts two bools.
        fits = dst == EType::kBool && a == b;
        break;
      case ETypeRule::kSelection:  // a is the condition
        fits = a == EType::kBool && b == dst && c == dst;
        break;
      case ETypeRule::kNone:
        break;
    }
    return fits || Fail(ins.m_operation->m_typeMismatch);
  }

  bool ReadCall(SInstruction& ins) {
    if (!m_in.GetU16(ins.m_callee)) return Fail(ins.m_operation->m_badOperands);
    // Function 2 may call 0 and 1, and function 0 may call none, so recursion is impossible. It
    // also keeps the index inside m_lower, which holds just the functions loaded before this one.
    if (ins.m_callee >= m_index) return Fail("CALL of a function that is not lower");
    const SSignature& callee = m_lower[ins.m_callee].m_signature;
    // The code stores no argument or result counts; they follow from the callee's signature. A
    // callee with 2 inputs and 1 output is followed by three registers.
    return ReadTypedRegisters(callee.m_inputs, ins.m_args, "bad CALL argument") &&
           ReadTypedRegisters(callee.m_outputs, ins.m_results, "bad CALL result");
  }

  // One register per type given, each of that type.
  bool ReadTypedRegisters(const std::vector<EType>& types, std::vector<std::uint16_t>& registers,
                          const char* problem) {
    for (EType type : types) {
      std::uint16_t r = 0;
      if (!ReadRegister(r) || TypeOf(r) != type) return Fail(problem);
      registers.push_back(r);
    }
    return true;
  }

  CCodeReader m_in;
  const std::uint32_t m_index;
  const std::uint32_t m_offset;
  const std::vector<SFunction>& m_lower;  // the functions it may call
  // Filled in place, so it is left partly filled on failure; Load then discards it.
  SFunction& m_function;
  std::string& m_error;
  std::uint16_t m_registerCount = 0;
};

bool CVMProgram::LoadFunction(const unsigned char* code, std::uint64_t length, std::uint32_t index,
                              std::uint32_t offset, std::uint32_t size, SFunction& function,
                              std::string& error) const {
  // The first test keeps the subtraction from wrapping, and no sum is formed that could overflow.
  // With length 100 and offset 90, a size of 20 exceeds the 10 bytes left and fails.
  if (offset > length || size > length - offset) {
    error = "function " + std::to_string(index) + " lies outside the code";
    return false;
  }
  return CFunctionDecoder(code + offset, index, offset, size, m_functions, function, error)
      .Decode();
}

}  // namespace compiler
}  // namespace ondrel
