/*
 * Checks that the VM runs well-formed bytecode and refuses damaged bytecode with a message.
 * Function bodies are written by hand with CCodeWriter, Program puts the header and function table
 * in front, and CVMProgram::Load parses the result. A table of damaged programs pairs each one
 * with a phrase its load error must contain. The last test uses real compiler output instead,
 * cutting it at each length and altering each byte in turn.
 */
#include "compiler/vm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/compile.h"
#include "graph_builder.h"

namespace {

using namespace velmora_test;
using ondrel::compiler::CVMProgram;
using ondrel::compiler::VMValue;
using ondrel::compiler::bytecode::CCodeWriter;
using ondrel::compiler::bytecode::EOpcode;
using ondrel::compiler::bytecode::EType;
using Bytes = std::vector<unsigned char>;

// A program of one or two functions written by hand: `bodies` are the
// functions' bodies in order; the entry is the last.
Bytes Program(const std::vector<Bytes>& bodies) {
  CCodeWriter out;
  for (unsigned char c : ondrel::compiler::bytecode::kMagic) out.PutU8(c);
  out.PutU32(static_cast<std::uint32_t>(bodies.size()));
  out.PutU32(static_cast<std::uint32_t>(bodies.size() - 1));
  // Offsets count from the start of the image: 12 bytes of fixed header plus 8 per table entry, so
  // the first body starts at 20 with one function and at 28 with two. The cases that patch c[4],
  // c[8] and c[16] depend on this layout; they hit the function count, the entry index and the
  // first body's size.
  std::uint32_t offset = static_cast<std::uint32_t>(12 + 8 * bodies.size());
  for (const Bytes& body : bodies) {
    out.PutU32(offset);
    out.PutU32(static_cast<std::uint32_t>(body.size()));
    offset += static_cast<std::uint32_t>(body.size());
  }
  for (const Bytes& body : bodies) out.Bytes().insert(out.Bytes().end(), body.begin(), body.end());
  return out.Bytes();
}

// f(int r0) -> r1 = r0 + r0
Bytes Doubler() {
  CCodeWriter b;
  // A body opens with its register, input and output counts, then one type byte per register and
  // the register of each output. Here: 2 registers, 1 input, 1 output, both registers int, output
  // in r1.
  b.PutU16(2);
  b.PutU16(1);
  b.PutU16(1);
  b.PutU8(1);
  b.PutU8(1);
  b.PutU16(1);
  b.PutOp(EOpcode::kAdd);
  b.PutU16(1);
  b.PutU16(0);
  b.PutU16(0);
  b.PutOp(EOpcode::kRet);
  return b.Bytes();
}

bool Loads(const Bytes& code, std::string* error = nullptr) {
  CVMProgram program;
  std::string text;
  const bool ok = program.Load(reinterpret_cast<const char*>(code.data()), code.size(), text);
  if (error != nullptr) *error = text;
  return ok;
}

TEST(VM, RunsHandWrittenCodeWithACall) {
  // g(int r0) -> r1 = doubler(r0)
  CCodeWriter caller;
  caller.PutU16(2);
  caller.PutU16(1);
  caller.PutU16(1);
  caller.PutU8(1);
  caller.PutU8(1);
  caller.PutU16(1);
  // The operands are the callee's index, its argument registers and its result registers. No
  // counts are stored, so they must come from the callee's header.
  caller.PutOp(EOpcode::kCall);
  caller.PutU16(0);
  caller.PutU16(0);
  caller.PutU16(1);
  caller.PutOp(EOpcode::kRet);
  const Bytes code = Program({Doubler(), caller.Bytes()});
  CVMProgram program;
  std::string error;
  ASSERT_TRUE(program.Load(reinterpret_cast<const char*>(code.data()), code.size(), error))
      << error;
  std::vector<VMValue> out;
  ASSERT_TRUE(program.Run({VMValue::Int(21)}, out, error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], VMValue::Int(42));
}

// m_make is a plain function pointer, so the lambdas in the table cannot capture, and the bytes
// are built when the test runs.
struct SBadCode {
  const char* m_name;
  Bytes (*m_make)();
  const char* m_phrase;
};

// Wraps one body with a correct header and table, so a load can fail only because of the body
// itself.
Bytes WithBody(void (*edit)(CCodeWriter&)) {
  CCodeWriter b;
  edit(b);
  return Program({b.Bytes()});
}

const SBadCode kBadCode[] = {
    {"Empty", [] { return Bytes(); }, "header"},
    {"BadMagic",
     [] {
       Bytes c = Program({Doubler()});
       c[0] = 'X';
       return c;
     },
     "header"},
    {"EntryOutOfRange",
     [] {
       Bytes c = Program({Doubler()});
       c[8] = 5;
       return c;
     },
     "entry"},
    {"NoFunctions",
     [] {
       Bytes c = Program({Doubler()});
       // Integers are stored low byte first, so this turns a count of 1 into 0.
       c[4] = 0;
       return c;
     },
     "functions"},
    {"TableBeyondEnd",
     [] {
       Bytes c = Program({Doubler()});
       // A count of 65,535 needs 524,280 bytes of table, while entry index 0 stays in range.
       c[4] = 0xFF;
       c[5] = 0xFF;
       return c;
     },
     "table"},
    {"BodyBeyondEnd",
     [] {
       Bytes c = Program({Doubler()});
       // The body now claims 240 bytes from offset 20, ending at 260, past the end of the image.
       c[16] = 0xF0;
       return c;
     },
     "outside"},
    {"MissingRet",
     [] {
       Bytes c = Program({Doubler()});
       // MOV replaces the final RET and has no operand bytes after it. The empty phrase matches
       // any text, so this case checks just that loading fails.
       c.back() = static_cast<unsigned char>(EOpcode::kMov);
       return c;
     },
     ""},
    {"RegisterOutOfRange",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(1);
         b.PutU16(0);
         b.PutU16(0);
         b.PutU8(0);
         b.PutOp(EOpcode::kNeg);
         b.PutU16(0);
         b.PutU16(7);
         b.PutOp(EOpcode::kRet);
       });
     },
     "NEG"},
    {"ArithmeticOnBool",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(1);
         b.PutU16(0);
         b.PutU16(0);
         // Type 2 is bool. All operands name the existing register 0, leaving the type as the one
         // thing wrong.
         b.PutU8(2);
         b.PutOp(EOpcode::kAdd);
         b.PutU16(0);
         b.PutU16(0);
         b.PutU16(0);
         b.PutOp(EOpcode::kRet);
       });
     },
     "type"},
    {"ConstTypeMismatch",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(1);
         b.PutU16(0);
         b.PutU16(0);
         b.PutU8(0);
         b.PutOp(EOpcode::kConst);
         b.PutU16(0);
         b.PutU8(1);
         b.PutU64(3);
         b.PutOp(EOpcode::kRet);
       });
     },
     "CONST"},
    {"BadBoolConstant",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(1);
         b.PutU16(0);
         b.PutU16(0);
         b.PutU8(2);
         b.PutOp(EOpcode::kConst);
         b.PutU16(0);
         b.PutU8(2);
         // The constant and register types agree here; the payload 2 is what makes it invalid.
         b.PutU64(2);
         b.PutOp(EOpcode::kRet);
       });
     },
     "bool"},
    {"CallOfItself",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(0);
         b.PutU16(0);
         b.PutU16(0);
         b.PutOp(EOpcode::kCall);
         // Function 0 is the sole function, so this is direct recursion.
         b.PutU16(0);
         b.PutOp(EOpcode::kRet);
       });
     },
     "CALL"},
    {"CodeAfterRet",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(0);
         b.PutU16(0);
         b.PutU16(0);
         b.PutOp(EOpcode::kRet);
         b.PutOp(EOpcode::kRet);
       });
     },
     "after RET"},
    {"UnknownOpcode",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(0);
         b.PutU16(0);
         b.PutU16(0);
         b.PutU8(200);
         b.PutOp(EOpcode::kRet);
       });
     },
     "unknown opcode"},
    {"MoreInputsThanRegisters",
     [] {
       return WithBody([](CCodeWriter& b) {
         b.PutU16(0);
         b.PutU16(1);
         b.PutU16(0);
         b.PutOp(EOpcode::kRet);
       });
     },
     "inputs"},
};

class VMRejectsBadCode : public ::testing::TestWithParam<SBadCode> {};

TEST_P(VMRejectsBadCode, WithAnError) {
  std::string error;
  EXPECT_FALSE(Loads(GetParam().m_make(), &error));
  // Matching the phrase shows that the intended check refused the code, not an earlier one.
  EXPECT_NE(error.find(GetParam().m_phrase), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, VMRejectsBadCode, ::testing::ValuesIn(kBadCode),
                         [](const auto& info) { return std::string(info.param.m_name); });

TEST(VM, EveryPrefixAndEveryByteFlipOfRealCodeIsHandled) {
  const CTestLibrary library = MakeLerpLibrary();
  ondrel::compiler::backend::DataStorage storage;
  // The using declaration keeps the base's other Report overloads visible, which the override
  // would otherwise hide.
  struct CQuiet : ondrel::compiler::ErrorReporter {
    using ErrorReporter::Report;
    void Report(ELevel, const char*) override {}
  } quiet;
  ASSERT_EQ(
      ondrel::compiler::CompileGraph(
          library.Lookup(), "lib", library.Get("clampedLerp"),
          ondrel::compiler::TargetPlatform(Vusk::PlatformDescription(),
                                           ondrel::compiler::TargetLanguage::kVM, 0, false),
          ondrel::compiler::OptimizationSettings(false, false), storage, nullptr, nullptr, quiet),
      0);
  const Bytes code(storage.GetBuffer(0), storage.GetBuffer(0) + storage.GetNeededSize());
  ASSERT_TRUE(Loads(code));
  // n stops short of the full size, so each prefix really is cut; n = 0 is empty input.
  for (std::size_t n = 0; n < code.size(); ++n) {
    EXPECT_FALSE(Loads(Bytes(code.begin(), code.begin() + n))) << "prefix " << n;
  }
  // A flipped byte either fails to load or gives code that runs or fails cleanly.
  for (std::size_t i = 0; i < code.size(); ++i) {
    Bytes damaged = code;
    // The mask is nonzero, so the byte always changes, for example 0x00 to 0x5A.
    damaged[i] ^= 0x5A;
    CVMProgram program;
    std::string error;
    if (!program.Load(reinterpret_cast<const char*>(damaged.data()), damaged.size(), error))
      continue;
    // Inputs follow the damaged program's own signature, since the altered byte may have changed
    // the entry or its types.
    std::vector<VMValue> inputs;
    for (EType t : program.GetSignature(program.GetEntryFunction()).m_inputs)
      inputs.push_back(VMValue::ZeroOf(t));
    std::vector<VMValue> out;
    // The result is ignored because damaged code may compute anything or fail; Run only has to
    // return.
    program.Run(inputs, out, error);
  }
}

}  // namespace
