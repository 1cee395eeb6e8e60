/*
 * Compiles small hand-built graphs to VM code and checks what comes out: the values a run
 * produces, the messages of a failed compile, the program database, and the state left by an
 * abort. Most tests build a CTestLibrary, pass it through CompileItem, which compiles and loads,
 * and then call RunProgram on the result. The error cases are a table of graphs, each with the
 * node and phrase its message must hold. Tests that need their own lookup, platform or library
 * call the compiler directly. The last tests cover the storage that holds the code, and how it
 * takes over bytes made elsewhere.
 */
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compiler/compile.h"
#include "compiler/vm.h"
#include "datamodel/master_library.h"
#include "graph_builder.h"
#include "item_builders.h"

namespace {

using namespace velmora_test;
using ondrel::compiler::CompileGraph;
using ondrel::compiler::CVMProgram;
using ondrel::compiler::CVMWatch;
using ondrel::compiler::ErrorReporter;
using ondrel::compiler::OptimizationSettings;
using ondrel::compiler::TargetLanguage;
using ondrel::compiler::TargetPlatform;
using ondrel::compiler::VMValue;
using ondrel::compiler::backend::DataStorage;
using ondrel::compiler::backend::vmbackend::VMProgramDatabase;

// Keeps each message with its level, so a test can look for one message or print them all when an
// expectation fails.
class CRecordingReporter : public ErrorReporter {
 public:
  using ErrorReporter::Report;
  // An override hides the base's other overloads of the same name; the using-declaration above
  // keeps them callable through this class.
  void Report(ELevel level, const char* text) override { m_messages.emplace_back(level, text); }

  bool HasError() const {
    for (const auto& m : m_messages) {
      if (m.first == kError) return true;
    }
    return false;
  }
  // Gives one line per message, the level as a number and then the text. It serves as failure
  // output and as a text to search in.
  std::string All() const {
    std::string all;
    for (const auto& m : m_messages) all += std::to_string(m.first) + ": " + m.second + "\n";
    return all;
  }

  std::vector<std::pair<ELevel, std::string>> m_messages;
};

TargetPlatform VMPlatform() {
  return TargetPlatform(Vusk::PlatformDescription(), TargetLanguage::kVM, 0, false);
}

// Holds what one compile produces. The result starts at -1, so a compile that never ran cannot
// pass for a success, and the program is loaded only when the result is 0.
struct SCompiled {
  int m_result = -1;
  DataStorage m_code;
  VMProgramDatabase m_database;
  CRecordingReporter m_reporter;
  CVMProgram m_program;
};

// Compiles `root` of `library`, and loads the code when the compile succeeds.
void CompileItem(const CTestLibrary& library, const std::string& root, SCompiled& out,
                 OptimizationSettings settings = OptimizationSettings(false, false),
                 const bool* abort = nullptr, bool withDatabase = true) {
  // The database is optional: a null pointer asks for code alone. The abort flag may be null too,
  // for a compile that nothing stops.
  out.m_result =
      CompileGraph(library.Lookup(), "lib", library.Get(root), VMPlatform(), settings, out.m_code,
                   withDatabase ? &out.m_database : nullptr, abort, out.m_reporter);
  // A failed compile is no test failure here, as many tests expect one. The caller has to check
  // m_result before it runs the program.
  if (out.m_result != 0) return;
  std::string error;
  // A fatal assertion needs a function that returns void and leaves only this function, not the
  // test that called it.
  ASSERT_TRUE(out.m_program.Load(out.m_code.GetBuffer(0), out.m_code.GetNeededSize(), error))
      << error;
}

std::vector<VMValue> RunProgram(const SCompiled& compiled, const std::vector<VMValue>& inputs,
                                CVMWatch* watch = nullptr) {
  std::vector<VMValue> outputs;
  std::string error;
  // This is a non-fatal check because the function returns a value. After a failed run the caller
  // still gets the outputs as they stand, along with the recorded failure.
  EXPECT_TRUE(compiled.m_program.Run(inputs, outputs, error, watch)) << error;
  return outputs;
}

// ---- programs that run ----

struct SLerpCase {
  // The flag and x are the inputs, big and y the expected outputs. In the table below y is 10 * x
  // when the flag is true and 10 * (1 - x) when it is false: 0.25 gives 2.5 or 7.5.
  bool m_flag;
  double m_x;
  double m_y;
  bool m_big;
};

// The first bool of the parameter asks for the removal of unused nodes, the second for constant
// folding, in the order OptimizationSettings takes them.
class CompilerRunsLerp : public ::testing::TestWithParam<std::pair<bool, bool>> {};

TEST_P(CompilerRunsLerp, InstancesAndSelectGiveExpectedOutputs) {
  const CTestLibrary library = MakeLerpLibrary();
  SCompiled compiled;
  CompileItem(library, "clampedLerp", compiled,
              OptimizationSettings(GetParam().first, GetParam().second));
  ASSERT_EQ(compiled.m_result, 0) << compiled.m_reporter.All();
  EXPECT_FALSE(compiled.m_reporter.HasError());
  // Inputs and outputs are ordered by name: (flag, x) -> (big, y).
  const SLerpCase cases[] = {{true, 0.25, 2.5, true},
                             {false, 0.25, 7.5, true},
                             {true, 0.0, 0.0, false},
                             {false, 1.0, 0.0, false},
                             {true, -1.0, -10.0, false}};
  // The row with x at -1 expects -10, so the input is not limited to the range from 0 to 1.
  for (const SLerpCase& c : cases) {
    const auto out = RunProgram(compiled, {VMValue::Bool(c.m_flag), VMValue::Float(c.m_x)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], VMValue::Bool(c.m_big)) << c.m_flag << " " << c.m_x;
    EXPECT_EQ(out[1], VMValue::Float(c.m_y)) << c.m_flag << " " << c.m_x;
  }
}

// All four combinations run against the same table, so no optimisation may change an output.
INSTANTIATE_TEST_SUITE_P(Optimizations, CompilerRunsLerp,
                         ::testing::Values(std::make_pair(false, false),
                                           std::make_pair(true, false), std::make_pair(false, true),
                                           std::make_pair(true, true)));

TEST(Compiler, IntegerArithmeticWrapsAndDivisionByZeroFailsTheRun) {
  CTestLibrary library;
  // A port has an id and a name of its own. Outputs are ordered by name, so o1, named neg, comes
  // before o2, named same; and input d comes before n although n is listed first.
  library.Add(Compound(
      "ints", {Port("n", "input", "n", ValueType::kInt), Port("d", "input", "d", ValueType::kInt),
               MakeNode("q", "div", {{"a", From("n")}, {"b", From("d")}}),
               MakeNode("m", "min", {{"a", From("q")}, {"b", From("n")}}),
               MakeNode("neg", "neg", {{"a", From("m")}}),
               MakeNode("eq", "equal", {{"a", From("neg")}, {"b", From("n")}}),
               Port("o1", "output", "neg", ValueType::kInt, {{"value", From("neg")}}),
               Port("o2", "output", "same", ValueType::kBool, {{"value", From("eq")}})}));
  SCompiled compiled;
  CompileItem(library, "ints", compiled);
  ASSERT_EQ(compiled.m_result, 0) << compiled.m_reporter.All();
  // Inputs (d, n); outputs (neg, same).
  auto out = RunProgram(compiled, {VMValue::Int(2), VMValue::Int(7)});
  // For d = 2 and n = 7 the integer quotient is 3, the minimum of 3 and 7 is 3, and its negation
  // is -3, which does not equal 7.
  EXPECT_EQ(out[0], VMValue::Int(-3));
  EXPECT_EQ(out[1], VMValue::Bool(false));
  // INT64_MIN divided by -1 has no int64 result and wraps to INT64_MIN. The minimum keeps it, the
  // negation wraps to the same value again, and so the comparison with n is true.
  out = RunProgram(compiled, {VMValue::Int(-1), VMValue::Int(INT64_MIN)});
  EXPECT_EQ(out[0], VMValue::Int(INT64_MIN));  // the overflowing quotient wraps
  EXPECT_EQ(out[1], VMValue::Bool(true));

  std::vector<VMValue> outputs;
  std::string error;
  // With d at 0 the run itself must return false and give the reason in error, rather than end the
  // process with a hardware trap.
  EXPECT_FALSE(compiled.m_program.Run({VMValue::Int(0), VMValue::Int(1)}, outputs, error));
  EXPECT_NE(error.find("division by zero"), std::string::npos) << error;
}

TEST(Compiler, FoldingLeavesIntegerDivisionByZeroToTheRun) {
  CTestLibrary library;
  library.Add(Compound("c", {Const("one", ValueType::kInt, 1), Const("zero", ValueType::kInt, 0),
                             MakeNode("q", "div", {{"a", From("one")}, {"b", From("zero")}}),
                             Port("o", "output", "q", ValueType::kInt, {{"value", From("q")}})}));
  SCompiled compiled;
  // Both operands are constants and folding is on, yet the compile must succeed: an error here
  // would reject a graph whose fault belongs to the run.
  CompileItem(library, "c", compiled, OptimizationSettings(true, true));
  ASSERT_EQ(compiled.m_result, 0) << compiled.m_reporter.All();
  std::vector<VMValue> outputs;
  std::string error;
  EXPECT_FALSE(compiled.m_program.Run({}, outputs, error));
}

TEST(Compiler, RunRejectsInputsThatDoNotMatchTheSignature) {
  SCompiled compiled;
  CompileItem(MakeLerpLibrary(), "lerp", compiled);
  ASSERT_EQ(compiled.m_result, 0);
  std::vector<VMValue> outputs;
  std::string error;
  // The signature has three float inputs. The first call passes one value too few, the second the
  // right number with an int in the middle.
  EXPECT_FALSE(compiled.m_program.Run({VMValue::Float(1), VMValue::Float(2)}, outputs, error));
  EXPECT_FALSE(compiled.m_program.Run({VMValue::Float(1), VMValue::Int(2), VMValue::Float(3)},
                                      outputs, error));
  // The same program runs after two refusals, so a refused call leaves it usable. Halfway between
  // 1 and 3 is 2.
  EXPECT_TRUE(compiled.m_program.Run({VMValue::Float(1), VMValue::Float(3), VMValue::Float(0.5)},
                                     outputs, error));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0], VMValue::Float(2.0));
}

// ---- warnings and optimisations ----

TEST(Compiler, UnusedNodeIsReportedAndRemovedOnlyWhenAsked) {
  CTestLibrary library;
  library.Add(Compound(
      "c", {Port("x", "input", "x", ValueType::kFloat), MakeNode("dead", "neg", {{"a", From("x")}}),
            Port("o", "output", "x", ValueType::kFloat, {{"value", From("x")}})}));
  // The message about the unused node must come in both modes, once and at kLevel1; only the code
  // and the database flag differ between them.
  for (bool remove : {false, true}) {
    SCompiled compiled;
    CompileItem(library, "c", compiled, OptimizationSettings(remove, false));
    ASSERT_EQ(compiled.m_result, 0) << compiled.m_reporter.All();
    ASSERT_EQ(compiled.m_reporter.m_messages.size(), 1u);
    EXPECT_EQ(compiled.m_reporter.m_messages[0].first, ErrorReporter::kLevel1);
    EXPECT_NE(compiled.m_reporter.m_messages[0].second.find("'dead'"), std::string::npos);
    bool hasCode = false;
    // The code ranges are keyed by node id, so a node that was compiled has an entry here and a
    // removed one has none.
    for (const auto& range : compiled.m_database.m_codeRanges) {
      if (range.first.GetElements()[0]->m_node.str() == "dead") hasCode = true;
    }
    EXPECT_EQ(hasCode, !remove);
    EXPECT_EQ(compiled.m_database.m_optimized, remove);
  }
}

TEST(Compiler, FoldingTurnsConstantArithmeticIntoOneConstant) {
  CTestLibrary library;
  library.Add(Compound("c", {Const("a", ValueType::kFloat, 1.5), Const("b", ValueType::kFloat, 2),
                             MakeNode("m", "mul", {{"a", From("a")}, {"b", From("b")}}),
                             MakeNode("n", "neg", {{"a", From("m")}}),
                             Port("o", "output", "v", ValueType::kFloat, {{"value", From("n")}})}));
  SCompiled plain, folded;
  CompileItem(library, "c", plain);
  // Removal stays off, so the constants a and b keep their own code in both programs and the size
  // difference comes from m and n alone.
  CompileItem(library, "c", folded, OptimizationSettings(false, true));
  ASSERT_EQ(plain.m_result, 0);
  ASSERT_EQ(folded.m_result, 0);
  // 1.5 * 2 is 3, and the negation makes it -3. Folding must reach n through the folded m; the
  // expected size is 5 bytes more for m and 7 more for n, 12 in all.
  EXPECT_EQ(RunProgram(plain, {})[0], VMValue::Float(-3.0));
  EXPECT_EQ(RunProgram(folded, {})[0], VMValue::Float(-3.0));
  // MUL (7 bytes) and NEG (5) become CONSTs (12 each).
  EXPECT_EQ(folded.m_code.GetNeededSize(), plain.m_code.GetNeededSize() + 5 + 7);
}

// ---- graph errors ----

struct SErrorCase {
  // One faulty graph and the message it must cause. The name becomes part of the test's name, so
  // it must be unique and made of letters and digits.
  const char* m_name;
  // A plain function pointer, which a lambda without captures converts to. The library is thus
  // built when the test runs, not when the table is set up.
  CTestLibrary (*m_make)();
  const char* m_node;    // named in the message
  const char* m_phrase;  // also in the message
};

// The compound is named root because the test that goes through the table compiles the item of
// that name.
CTestLibrary OneCompound(std::vector<Node> nodes) {
  CTestLibrary library;
  library.Add(Compound("root", std::move(nodes)));
  return library;
}

// Reads the default port of the given node, which is called value, and declares a float. The node
// id is out and the output's name is y; several cases rely on these.
Node FloatOut(const std::string& from) {
  return Port("out", "output", "y", ValueType::kFloat, {{"value", From(from)}});
}

const SErrorCase kErrorCases[] = {
    {"UnknownOp",
     [] {
       return OneCompound({MakeNode("weird", "pow"), FloatOut("weird")});
     },
     "weird", "unknown operation 'pow'"},
    {"MissingInput",
     [] {
       return OneCompound({Const("k", ValueType::kFloat, 1),
                           MakeNode("n", "add", {{"a", From("k")}}), FloatOut("n")});
     },
     "n", "missing input connection 'b'"},
    {"MissingSourceNode",
     [] {
       return OneCompound({MakeNode("n", "neg", {{"a", From("ghost")}}), FloatOut("n")});
     },
     "n", "missing node 'ghost'"},
    {"MissingSourcePort",
     [] {
       return OneCompound({Const("k", ValueType::kFloat, 1),
                           MakeNode("n", "neg", {{"a", From("k", "other")}}), FloatOut("n")});
     },
     "n", "missing port 'k.other'"},
    {"UnknownInputPort",
     [] {
       return OneCompound({Const("k", ValueType::kFloat, 1),
                           MakeNode("n", "neg", {{"a", From("k")}, {"z", From("k")}}),
                           FloatOut("n")});
     },
     "n", "unknown input port 'z'"},
    {"MixedNumericTypes",
     [] {
       // There is no implicit conversion between the two number types, so a float and an int
       // cannot be added.
       return OneCompound({Const("f", ValueType::kFloat, 1), Const("i", ValueType::kInt, 1),
                           MakeNode("n", "add", {{"a", From("f")}, {"b", From("i")}}),
                           FloatOut("n")});
     },
     "n", "type mismatch"},
    {"ArithmeticOnBool",
     [] {
       return OneCompound({Const("t", ValueType::kBool, 1),
                           MakeNode("n", "add", {{"a", From("t")}, {"b", From("t")}}),
                           FloatOut("n")});
     },
     "n", "takes numbers"},
    {"ConditionNotBool",
     [] {
       return OneCompound(
           {Const("f", ValueType::kFloat, 1),
            MakeNode("s", "select", {{"cond", From("f")}, {"a", From("f")}, {"b", From("f")}}),
            FloatOut("s")});
     },
     "s", "condition is float"},
    {"OutputTypeMismatch",
     [] {
       return OneCompound({Const("i", ValueType::kInt, 3), FloatOut("i")});
     },
     "out", "type mismatch"},
    {"ConstantOfWrongType",
     [] {
       // The node's port stays declared as int while the constant it holds is turned into a float,
       // so the two types disagree.
       Node k = Const("k", ValueType::kInt, 1);
       k.m_constant.m_type = ValueType::kFloat;
       return OneCompound({k});
     },
     "k", "declared as int"},
    {"IntegerConstantWithFraction", [] { return OneCompound({Const("k", ValueType::kInt, 1.5)}); },
     "k", "not a valid int"},
    {"IntegerConstantBeyondExactIntegers",
     [] { return OneCompound({Const("k", ValueType::kInt, 9007199254740992.0)}); }, "k",
     "not a valid int"},
    {"ReadOfIntValueBeyondInt64",
     [] {
       // The double 1e300 is far beyond int64, whose largest value is about 9.2e18. A constant is
       // refused much earlier: the case before this one uses 2^53, from where on a double can no
       // longer tell neighbouring integers apart.
       CTestLibrary l =
           OneCompound({Ref("r", "read", "big"),
                        Port("out", "output", "y", ValueType::kInt, {{"value", From("r")}})});
       l.Add(ValueItem("big", Value{ValueType::kInt, 1e300}));
       return l;
     },
     "r", "reads 'big', whose value is not a valid int"},
    {"ReadOfBoolValueThatIsNeither",
     [] {
       // A bool value is held as a number too, and 2 is neither 0 nor 1.
       CTestLibrary l =
           OneCompound({Ref("r", "read", "flag"),
                        Port("out", "output", "y", ValueType::kBool, {{"value", From("r")}})});
       l.Add(ValueItem("flag", Value{ValueType::kBool, 2}));
       return l;
     },
     "r", "reads 'flag', whose value is not a valid bool"},
    {"CycleInGraph",
     [] {
       return OneCompound({MakeNode("p", "neg", {{"a", From("q")}}),
                           MakeNode("q", "neg", {{"a", From("p")}}), FloatOut("p")});
     },
     "p", "cycle"},
    {"DuplicateNodeId",
     [] {
       return OneCompound(
           {Const("k", ValueType::kFloat, 1), Const("k", ValueType::kFloat, 2), FloatOut("k")});
     },
     "k", "duplicate node id"},
    {"DuplicateOutputName",
     [] {
       // The second port gets an id of its own; without that the graph would have a duplicate node
       // id as well as the duplicate output name y.
       Node second = FloatOut("k");
       second.m_id = "out2";
       return OneCompound({Const("k", ValueType::kFloat, 1), FloatOut("k"), second});
     },
     "out2", "duplicate output name 'y'"},
    {"DuplicateInputName",
     [] {
       return OneCompound({Port("i1", "input", "x", ValueType::kFloat),
                           Port("i2", "input", "x", ValueType::kFloat), FloatOut("i1")});
     },
     "i2", "duplicate input name 'x'"},
    {"MissingDependency",
     [] {
       return OneCompound({Ref("inst", "instance", "nowhere"), FloatOut("inst")});
     },
     "inst", "missing item 'nowhere'"},
    {"InstanceOfValueItem",
     [] {
       CTestLibrary l = OneCompound({Ref("inst", "instance", "v")});
       l.Add(ValueItem("v", Value{}));
       return l;
     },
     "inst", "not a compound"},
    {"ReadOfCompound",
     [] {
       CTestLibrary l = OneCompound({Ref("r", "read", "other"), FloatOut("r")});
       l.Add(Compound("other", {}));
       return l;
     },
     "r", "not a value item"},
    {"InstanceCycle",
     [] {
       // The error is expected at toRoot, the node in b that closes the cycle, and the message
       // spells out the path from the root back to itself.
       CTestLibrary l;
       l.Add(Compound("root", {Ref("toB", "instance", "b")}));
       l.Add(Compound("b", {Ref("toRoot", "instance", "root")}));
       return l;
     },
     "toRoot", "instance cycle: root -> b -> root"},
    {"InstanceInputTypeMismatch",
     [] {
       // The constant i is int while lerp takes floats. All three inputs are wrong, and the case
       // looks for the message about the first, a.
       CTestLibrary l = MakeLerpLibrary();
       l.Add(Compound(
           "root",
           {Const("i", ValueType::kInt, 1),
            Ref("inst", "instance", "lerp", {{"a", From("i")}, {"b", From("i")}, {"t", From("i")}}),
            Port("out", "output", "y", ValueType::kFloat, {{"value", From("inst", "result")}})}));
       return l;
     },
     "inst", "input 'a' takes float, not int"},
    {"InstanceOutputThatDoesNotExist",
     [] {
       // The output of lerp is called result, as the case before shows, and FloatOut reads the
       // port value. The node at fault is therefore the reader, out, and not the instance.
       CTestLibrary l = MakeLerpLibrary();
       l.Add(Compound("root", {Const("f", ValueType::kFloat, 1),
                               Ref("inst", "instance", "lerp",
                                   {{"a", From("f")}, {"b", From("f")}, {"t", From("f")}}),
                               FloatOut("inst")}));
       return l;
     },
     "out", "missing port 'inst.value'"},
    {"ErrorInsideCallee",
     [] {
       // The root is sound and only the callee holds the fault, so the message has to name the
       // compound in which the broken node lies.
       CTestLibrary l;
       l.Add(Compound("callee", {MakeNode("broken", "nope")}));
       l.Add(Compound("root", {Ref("inst", "instance", "callee")}));
       return l;
     },
     "broken", "compound 'callee'"},
};

class CompilerReportsGraphErrors : public ::testing::TestWithParam<SErrorCase> {};

TEST_P(CompilerReportsGraphErrors, FailsAndNamesTheNode) {
  const SErrorCase& c = GetParam();
  const CTestLibrary library = c.m_make();
  SCompiled compiled;
  CompileItem(library, "root", compiled);
  EXPECT_EQ(compiled.m_result, ondrel::compiler::kCompileFailed);
  // A failed compile must leave nothing half made: no code in the storage and no ranges in the
  // database.
  EXPECT_EQ(compiled.m_code.GetNeededSize(), 0u);
  EXPECT_TRUE(compiled.m_database.m_codeRanges.empty());
  bool found = false;
  for (const auto& m : compiled.m_reporter.m_messages) {
    // Level, node and phrase must all match in one message. Parts spread over several messages do
    // not count, while further messages do no harm.
    if (m.first == ErrorReporter::kError &&
        m.second.find(std::string("node '") + c.m_node + "'") != std::string::npos &&
        m.second.find(c.m_phrase) != std::string::npos)
      found = true;
  }
  EXPECT_TRUE(found) << compiled.m_reporter.All();
}

INSTANTIATE_TEST_SUITE_P(Cases, CompilerReportsGraphErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.m_name); });

TEST(Compiler, UnsupportedTargetLanguageFails) {
  const CTestLibrary library = MakeLerpLibrary();
  DataStorage code;
  CRecordingReporter reporter;
  // The cast makes a language value that the compiler has no name for, as the string "unknown"
  // below shows. The compile must refuse it with an error.
  const TargetPlatform platform(Vusk::PlatformDescription(), static_cast<TargetLanguage::Enum>(9),
                                0, false);
  EXPECT_NE(CompileGraph(library.Lookup(), "lib", library.Get("lerp"), platform,
                         OptimizationSettings(true, true), code, nullptr, nullptr, reporter),
            0);
  EXPECT_TRUE(reporter.HasError());
  EXPECT_STREQ(TargetLanguage::ToShortString(TargetLanguage::kVM), "vm");
  EXPECT_STREQ(TargetLanguage::ToShortString(static_cast<TargetLanguage::Enum>(9)), "unknown");
}

// ---- deep instance chains ----

// Runs `work` on a thread with a 1 MB stack, a usual size for threads.
void OnSmallStack(const std::function<void()>& work) {
  // 1 << 20 is 1 MB. Spread over 65535 links that is about 16 bytes each, so a compile or run that
  // recursed on the native stack for each link would overflow it.
  boost::thread::attributes attributes;
  attributes.set_stack_size(1 << 20);
  boost::thread thread(attributes, work);
  // Joining before the return lets the work use the caller's locals by reference.
  thread.join();
}

TEST(Compiler, DeepInstanceChainsCompileOrAreRefusedByNameOnASmallStack) {
  // In a chain of 100 000 links, the longest chain a program holds compiles
  // and runs through every link; a longer one is refused, naming the
  // compound where it goes too deep.
  constexpr std::size_t kLongest = ondrel::compiler::kMaxInstanceDepth;
  CTestLibrary library;
  library.Add(ValueItem("v", Value{ValueType::kFloat, 2.0}));
  // The link numbers count up from c0 at the far end, so the chain headed by item c(n - 1) has n
  // links and one library serves both cases.
  for (ItemData& item : testitems::InstanceChain("c", 100000, {"v"})) library.Add(std::move(item));
  struct SCase {
    std::size_t m_length;  // of the chain the root heads
    const char* m_error;   // null: compiles
  };
  const SCase cases[] = {
      {kLongest, nullptr},
      {100000, "compound 'c34465' node 'inner': instance chain deeper than 65535 (from 'c99999')"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_length);
    SCompiled compiled;
    std::vector<VMValue> outputs;
    OnSmallStack([&] {
      // The run is inside the same lambda as the compile, so both have to get by with the small
      // stack.
      CompileItem(library, "c" + std::to_string(c.m_length - 1), compiled,
                  OptimizationSettings(false, false), nullptr, false);
      if (compiled.m_result == 0) outputs = RunProgram(compiled, {VMValue::Float(0.5)});
    });
    if (c.m_error == nullptr) {
      ASSERT_EQ(compiled.m_result, 0) << compiled.m_reporter.All();
      ASSERT_EQ(outputs.size(), 1u);
      // The input 0.5 gains 1 in each link but one, and the sum is multiplied by v, which is 2.
      // For 65535 links that is (0.5 + 65534) * 2 = 131069, so a skipped link would change the
      // result.
      EXPECT_EQ(outputs[0].m_float, (0.5 + static_cast<double>(kLongest - 1)) * 2.0);
    } else {
      EXPECT_EQ(compiled.m_result, ondrel::compiler::kCompileFailed);
      // With c99999 as the first link, c34465 is link 99999 - 34465 + 1 = 65535, the last one
      // allowed. Its node inner would open the next, so the message names that node.
      EXPECT_NE(compiled.m_reporter.All().find(c.m_error), std::string::npos)
          << compiled.m_reporter.All().substr(0, 2000);
    }
  }
}

// ---- program database ----

TEST(Compiler, ProgramDatabaseMapsCodeToNodesAndWatchesValues) {
  const CTestLibrary library = MakeLerpLibrary();
  SCompiled compiled;
  CompileItem(library, "clampedLerp", compiled);
  ASSERT_EQ(compiled.m_result, 0);
  const VMProgramDatabase& db = compiled.m_database;

  // Two functions, the callee first; the entry is the root compound.
  ASSERT_EQ(db.m_functions.size(), 2u);
  // A compound becomes one function however many instances call it, so lerp appears once although
  // the root calls it more than once.
  EXPECT_EQ(db.m_functions.at(0).m_id.GetElements()[0]->m_compound.str(), "lerp");
  EXPECT_EQ(db.m_functions.at(1).m_id.GetElements()[0]->m_compound.str(), "clampedLerp");
  EXPECT_EQ(db.m_entryFunction, 1u);
  EXPECT_EQ(compiled.m_program.GetEntryFunction(), 1u);

  // Every instruction maps to a node whose code range holds it.
  ASSERT_FALSE(db.m_instructionNodes.empty());
  for (const auto& entry : db.m_instructionNodes) {
    // A range is half open: the first offset belongs to the node and the second does not. The end
    // also stays below the code size, so the program goes on after the last node's range.
    const auto& range = db.m_codeRanges.at(entry.second);
    EXPECT_LE(range.first, entry.first);
    EXPECT_LT(entry.first, range.second);
    EXPECT_LT(range.second, compiled.m_code.GetNeededSize());
    EXPECT_EQ(entry.second.GetElements()[0]->m_library.GetLibraryId(), "lib");
  }
  // Instance nodes have one output register per callee output.
  for (const auto& entry : db.m_outputRegisters) {
    if (entry.first.GetElements()[0]->m_node.str() == "first") {
      EXPECT_EQ(entry.second.size(), 1u);
    }
  }

  // Watch "diff" inside lerp (last call wins) and "pick" in the root.
  std::uint64_t diffTag = 0, pickTag = 0;
  for (const auto& tag : db.m_watchTags) {
    const auto& element = *tag.second.m_id.GetElements()[0];
    // Tags of all compounds share one map, so both the compound and the node have to match to find
    // the right one.
    if (element.m_compound.str() == "lerp" && element.m_node.str() == "diff") diffTag = tag.first;
    if (element.m_compound.str() == "clampedLerp" && element.m_node.str() == "pick")
      pickTag = tag.first;
  }
  // Zero stands for a tag that was not found, so these checks come before the tags are used.
  ASSERT_NE(diffTag, 0u);
  ASSERT_NE(pickTag, 0u);
  CVMWatch watch;
  ASSERT_TRUE(watch.Watch(db, diffTag));
  ASSERT_TRUE(watch.Watch(db, pickTag));
  // A tag that the database does not hold is refused, and the watches registered before it stay in
  // force.
  EXPECT_FALSE(watch.Watch(db, 999999));
  RunProgram(compiled, {VMValue::Bool(true), VMValue::Float(0.5)}, &watch);
  VMValue value;
  ASSERT_TRUE(watch.GetValue(diffTag, value));
  // The difference is b - a, here 0 - 10. The value of an earlier call has been overwritten by
  // then.
  EXPECT_EQ(value, VMValue::Float(-10.0));  // the second call: lerp(10, 0, t)
  ASSERT_TRUE(watch.GetValue(pickTag, value));
  EXPECT_EQ(value, VMValue::Float(5.0));
}

TEST(Compiler, WithoutDatabaseTheCodeIsTheSame) {
  const CTestLibrary library = MakeLerpLibrary();
  SCompiled withDb;
  CompileItem(library, "clampedLerp", withDb);
  DataStorage code;
  CRecordingReporter reporter;
  ASSERT_EQ(CompileGraph(library.Lookup(), "lib", library.Get("clampedLerp"), VMPlatform(),
                         OptimizationSettings(false, false), code, nullptr, nullptr, reporter),
            0);
  ASSERT_EQ(code.GetNeededSize(), withDb.m_code.GetNeededSize());
  // The strings are built with an explicit length, so zero bytes inside the code are compared as
  // well and do not end the comparison early.
  EXPECT_EQ(std::string(code.GetBuffer(0), code.GetNeededSize()),
            std::string(withDb.m_code.GetBuffer(0), withDb.m_code.GetNeededSize()));
}

// ---- abort ----

TEST(Compiler, AbortSetBeforeTheCompileStopsIt) {
  bool abort = true;
  SCompiled compiled;
  CompileItem(MakeLerpLibrary(), "clampedLerp", compiled, OptimizationSettings(false, false),
              &abort);
  EXPECT_EQ(compiled.m_result, ondrel::compiler::kCompileAborted);
  EXPECT_EQ(compiled.m_code.GetNeededSize(), 0u);
  // An abort is not an error of the graph: it has its own result code and reports no message.
  EXPECT_TRUE(compiled.m_reporter.m_messages.empty());
}

TEST(Compiler, AbortFromAnotherThreadDuringTheCompileStopsIt) {
  // The first lookup (a step inside the compile) lets another thread set the
  // flag and waits until it has; the compile must notice at its next check.
  const CTestLibrary library = MakeLerpLibrary();
  bool abort = false;
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are read and written only under the mutex. The first tells the other thread that
  // the compile is under way, the second tells the compile's thread that the abort flag is set.
  bool compiling = false, aborted = false;
  std::thread aborter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return compiling; });
    // The abort flag is a plain bool shared between threads, so it is written through an atomic
    // builtin and not by an ordinary assignment.
    __atomic_store_n(&abort, true, __ATOMIC_RELEASE);
    aborted = true;
    changed.notify_all();
  });
  const auto inner = library.Lookup();
  const ondrel::compiler::ItemLookup lookup = [&](const std::string& uid) {
    std::unique_lock<std::mutex> lock(mutex);
    // Only the first lookup takes part in the exchange. Its wait releases the mutex, which lets
    // the other thread store the flag and wake it; later lookups go straight on.
    if (!compiling) {
      compiling = true;
      changed.notify_all();
      changed.wait(lock, [&] { return aborted; });
    }
    return inner(uid);
  };
  DataStorage code;
  CRecordingReporter reporter;
  const int result =
      CompileGraph(lookup, "lib", library.Get("clampedLerp"), VMPlatform(),
                   OptimizationSettings(false, false), code, nullptr, &abort, reporter);
  // The other thread ends only once a lookup has set compiling, so this join relies on the compile
  // looking up at least one item.
  aborter.join();
  EXPECT_EQ(result, ondrel::compiler::kCompileAborted);
  EXPECT_EQ(code.GetNeededSize(), 0u);
}

// ---- the entry over a library ----

TEST(Compiler, CompileReadsTheItemFromTheLibrary) {
  auto master = ondrel::datamodel::CMasterItemLibrary::Create("mylib");
  const CTestLibrary items = MakeLerpLibrary();
  // The items go in as one batch, and the accessor that the compile reads through is made after
  // the batch has ended.
  master->BeginChanges();
  for (const char* uid : {"lerp", "scale", "clampedLerp"}) master->AddItem(items.Get(uid));
  master->EndChanges();
  const ondrel::datamodel::MasterItemLibraryAccessor accessor(master);

  DataStorage code;
  VMProgramDatabase db;
  CRecordingReporter reporter;
  bool abort = false;
  const auto item = ondrel::datamodel::ItemID::Of(items.Get("clampedLerp"));
  ASSERT_EQ(
      ondrel::compiler::Compile(accessor, item, VuskUID(), VuskUID(), VMPlatform(),
                                OptimizationSettings(true, true), code, &db, &abort, &reporter),
      0)
      << reporter.All();
  // Here the library id comes from the master library itself, while CompileGraph is handed it as
  // an argument.
  EXPECT_EQ(db.m_functions.at(1).m_id.GetElements()[0]->m_library.GetLibraryId(), "mylib");
  CVMProgram program;
  std::string error;
  ASSERT_TRUE(program.Load(code.GetBuffer(0), code.GetNeededSize(), error)) << error;

  // A missing item fails with a message, and so does a null reporter without one.
  const ondrel::datamodel::ItemID missing("nothing", item.GetType());
  EXPECT_NE(
      ondrel::compiler::Compile(accessor, missing, VuskUID(), VuskUID(), VMPlatform(),
                                OptimizationSettings(true, true), code, &db, nullptr, &reporter),
      0);
  EXPECT_NE(reporter.All().find("'nothing'"), std::string::npos);
  EXPECT_NE(
      ondrel::compiler::Compile(accessor, missing, VuskUID(), VuskUID(), VMPlatform(),
                                OptimizationSettings(true, true), code, nullptr, nullptr, nullptr),
      0);
  // The storage held the program of the successful compile above, so a failed compile also clears
  // what was there before.
  EXPECT_EQ(code.GetNeededSize(), 0u);
}

}  // namespace

namespace {

// A storage can take a vector's bytes over: it holds the named bytes in
// place, grows after them, and refuses a range outside the vector.
TEST(DataStorage, AdoptsBytesInPlaceAndRefusesARangeOutsideThem) {
  std::vector<unsigned char> bytes = {9, 1, 2, 3, 9, 9};
  const unsigned char* first = bytes.data();
  DataStorage code;
  // The pairs are offset and size, against 6 bytes. Offset 7 lies past the end even with size 0,
  // and 2 + 5 = 7 reaches one byte too far.
  for (const auto& range : {std::make_pair(7, 0), std::make_pair(2, 5)}) {
    // std::move is only a cast, so the vector may lose its bytes only if Adopt really takes them.
    // The next round and the adoption after the loop need them intact.
    EXPECT_THROW(code.Adopt(std::move(bytes), range.first, range.second), std::out_of_range);
    EXPECT_EQ(bytes.size(), 6u) << "bytes taken by a refused adoption";
  }
  code.Adopt(std::move(bytes), 1, 3);
  EXPECT_TRUE(bytes.empty());
  ASSERT_EQ(code.GetNeededSize(), 3u);
  // The same address as before shows that the bytes were not copied: offset 1 skips the leading 9,
  // and the two after the range are not counted in the size.
  EXPECT_EQ(code.GetBuffer(0), reinterpret_cast<const char*>(first + 1));
  EXPECT_EQ(std::string(code.GetBuffer(0), 3), std::string("\1\2\3"));
  *code.AllocateChunk(1, 1, 0) = 4;
  // The size grows from 3 to 4, with the new byte directly after the adopted ones and not after
  // the spare bytes of the vector.
  EXPECT_EQ(std::string(code.GetBuffer(0), code.GetNeededSize()), std::string("\1\2\3\4"));
  code.Clear();
  EXPECT_EQ(code.GetNeededSize(), 0u);
  EXPECT_EQ(code.GetBuffer(0), nullptr);
}

// An array is taken over as a vector is; growing copies its bytes into the
// storage's own, and a later adoption replaces it.
TEST(DataStorage, AdoptsAnArrayInPlaceGrowsOutOfItAndLetsItGo) {
  std::unique_ptr<unsigned char[]> array(new unsigned char[6]{9, 1, 2, 3, 9, 9});
  const unsigned char* first = array.get();
  DataStorage code;
  for (const auto& range : {std::make_pair(7, 0), std::make_pair(2, 5)}) {
    // A bare array does not know its length, so the caller passes it, here 6, and the range is
    // checked against that number.
    EXPECT_THROW(code.Adopt(std::move(array), 6, range.first, range.second), std::out_of_range);
    EXPECT_EQ(array.get(), first) << "array taken by a refused adoption";
  }
  code.Adopt(std::move(array), 6, 1, 3);
  // Ownership has passed to the storage, so the bytes live on although the caller's pointer is now
  // null.
  EXPECT_EQ(array, nullptr);
  ASSERT_EQ(code.GetNeededSize(), 3u);
  EXPECT_EQ(code.GetBuffer(0), reinterpret_cast<const char*>(first + 1));
  *code.AllocateChunk(1, 1, 0) = 4;
  EXPECT_EQ(std::string(code.GetBuffer(0), code.GetNeededSize()), std::string("\1\2\3\4"));

  // This adoption meets a storage that has grown and the next one a storage that holds an array.
  // Each must drop the old contents, which is why only the 7 is left.
  code.Adopt(std::unique_ptr<unsigned char[]>(new unsigned char[2]{5, 6}), 2, 0, 2);
  std::vector<unsigned char> bytes = {7};
  code.Adopt(std::move(bytes), 0, 1);
  EXPECT_EQ(std::string(code.GetBuffer(0), code.GetNeededSize()), std::string("\7"));
  // This goes back from a vector to an array, so that Clear is tried on an adopted array as well;
  // the test before cleared a storage that had grown.
  code.Adopt(std::unique_ptr<unsigned char[]>(new unsigned char[2]{5, 6}), 2, 1, 1);
  code.Clear();
  EXPECT_EQ(code.GetNeededSize(), 0u);
  EXPECT_EQ(code.GetBuffer(0), nullptr);
}

}  // namespace
