#pragma once

// The VM code format, written by the code generator and read by the VM.
// Numbers are little-endian. Offsets count bytes from the first byte of code.
//
//   header     "VMC1"  u32 function count F (>= 1)  u32 entry function (< F)
//   table      F times: u32 body offset, u32 body length
//   body       u16 register count R, u16 input count I (<= R),
//              u16 output count O, R times u8 register type,
//              O times u16 output register, then instructions; the last
//              instruction, and only it, is RET.
//
// Register types: 0 float (IEEE double), 1 int (64-bit, wrapping), 2 bool.
// A call puts its arguments in the callee's registers 0..I-1; every other
// register starts as zero of its type. A function returns the values of its
// output registers.
//
// Instructions: a u8 opcode, then u16 register operands unless noted.
//   CONST  dst, u8 type, 8 payload bytes (int: the int64; float: the double's
//          bits; bool: 0 or 1 as int64)
//   MOV    dst, src                      same types
//   ADD SUB MUL DIV MIN MAX  dst, a, b   numeric, all three of one type
//   NEG    dst, a                        numeric, same type
//   LESS GREATER  dst, a, b              a, b numeric of one type; dst bool
//   EQUAL  dst, a, b                     a, b of one type; dst bool
//   SELECT dst, cond, a, b               cond bool; dst, a, b of one type
//   CALL   u16 callee, I(callee) argument registers, O(callee) result
//          registers; types as the callee's; the callee's index is lower
//          than the caller's, so calls never recurse
//   RET
// Integer division by zero stops the run with an error.

#include <cstdint>
#include <cstring>
#include <vector>

namespace ondrel {
namespace compiler {
namespace bytecode {

constexpr unsigned char kMagic[4] = {'V', 'M', 'C', '1'};
// Changes with every change of the format or of the code generator's output.
constexpr unsigned int kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kTableEntrySize = 8;
constexpr std::uint32_t kMaxRegisters = 0xFFFF;
// A CALL names its callee in 16 bits.
constexpr std::uint32_t kMaxFunctions = 0xFFFF;

enum class EType : std::uint8_t { kFloat = 0, kInt = 1, kBool = 2 };

enum class EOpcode : std::uint8_t {
  kConst = 1,
  kMov,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMin,
  kMax,
  kNeg,
  kLess,
  kGreater,
  kEqual,
  kSelect,
  kCall,
  kRet,
};

// Appends little-endian numbers to a byte vector.
class CCodeWriter {
 public:
  std::size_t Size() const { return m_bytes.size(); }
  std::vector<unsigned char>& Bytes() { return m_bytes; }

  void PutU8(std::uint8_t v) { m_bytes.push_back(v); }
  void PutU16(std::uint16_t v) { Put(v, 2); }
  void PutU32(std::uint32_t v) { Put(v, 4); }
  void PutU64(std::uint64_t v) { Put(v, 8); }
  void PutOp(EOpcode op) { PutU8(static_cast<std::uint8_t>(op)); }
  // Overwrites 4 bytes at `offset` (a placeholder written before).
  void PatchU32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[offset + i] = static_cast<unsigned char>(v >> (8 * i));
  }

 private:
  void Put(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) m_bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }

  std::vector<unsigned char> m_bytes;
};

// Reads little-endian numbers from a byte range; every read checks the
// bytes that remain and fails (false) without moving when too few do.
class CCodeReader {
 public:
  CCodeReader(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}

  std::size_t Position() const { return m_position; }
  std::size_t Remaining() const { return m_length - m_position; }

  bool GetU8(std::uint8_t& v) { return Get(v, 1); }
  bool GetU16(std::uint16_t& v) { return Get(v, 2); }
  bool GetU32(std::uint32_t& v) { return Get(v, 4); }
  bool GetU64(std::uint64_t& v) { return Get(v, 8); }

 private:
  template <class T>
  bool Get(T& v, int count) {
    if (Remaining() < static_cast<std::size_t>(count)) return false;
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
      value |= static_cast<std::uint64_t>(m_bytes[m_position + i]) << (8 * i);
    v = static_cast<T>(value);
    m_position += count;
    return true;
  }

  const unsigned char* m_bytes;
  std::size_t m_length;
  std::size_t m_position = 0;
};

}  // namespace bytecode
}  // namespace compiler
}  // namespace ondrel
