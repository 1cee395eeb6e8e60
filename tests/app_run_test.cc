// `velmora run` as a user would: outputs of the example compounds on the
// VM, node values through the program database, bad inputs.

#include <set>
#include <string>

#include "app_test_support.h"

namespace velmora_test {
namespace {

// Runs the built command on small libraries in a scratch folder and checks exit status, text and
// JSON. The fixture writes the example library anew for each test, and the runs inside a test
// share the cache root named by CacheArgs(), so a later run can find what an earlier one compiled.
// Some tests rely on that sharing, to see a cache hit or to show that two nearly equal libraries
// are kept apart. Two tests build a library of their own as JSON.
class RunTest : public CAppTest {
 protected:
  void SetUp() override {
    // The base class must go first: it makes the scratch folder that WriteLibrary writes into.
    CAppTest::SetUp();
    m_library = WriteLibrary("small.json", ExampleLibrary());
  }
  std::string m_library;
};

// m_inputs goes into the shell command unquoted, so a space in it would separate two arguments.
struct SRunCase {
  const char* m_item;
  const char* m_inputs;
  double m_y;
};

class RunOutputTest : public RunTest, public ::testing::WithParamInterface<SRunCase> {};

TEST_P(RunOutputTest, PrintsTheOutputsOfTheCompiledCode) {
  const SRunCase& c = GetParam();
  // Each case has a fresh scratch folder and so starts on an empty cache. For ClampedScale with
  // x=100, 2.5 * 100 - 1 = 249 is over the limit and y is 10.
  const nlohmann::json document = VelmoraJson(std::string("run '") + m_library + "' " + c.m_item +
                                              " " + c.m_inputs + CacheArgs());
  EXPECT_DOUBLE_EQ(document["outputs"]["y"].get<double>(), c.m_y) << document.dump();
}

// Gain 2.5, Offset -1, limit 10: Scale y = 2.5 x, ClampedScale min(2.5 x - 1, 10).
INSTANTIATE_TEST_SUITE_P(Examples, RunOutputTest,
                         ::testing::Values(SRunCase{"Scale", "x=3", 7.5},
                                           SRunCase{"Scale", "x=-0.5", -1.25},
                                           SRunCase{"ClampedScale", "x=3", 6.5},
                                           SRunCase{"ClampedScale", "x=100", 10.0}));

TEST_F(RunTest, TextOutputNamesThePortAndASecondRunUsesTheCache) {
  const SCommandResult first = Velmora("run '" + m_library + "' ClampedScale x=3" + CacheArgs());
  EXPECT_EQ(first.m_status, 0) << first.m_err;
  EXPECT_EQ(first.m_out, "y = 6.5 (float)\n");
  // The first run filled the cache root. This one asks for JSON because the origin is read from
  // the document, and it must find the same item there.
  const nlohmann::json second =
      VelmoraJson("run '" + m_library + "' ClampedScale x=3" + CacheArgs());
  EXPECT_EQ(second["origin"], "cache");
}

TEST_F(RunTest, WatchPrintsNodeValuesThroughTheProgramDatabase) {
  // With x=4 the product is 2.5 * 4 = 10 and the shifted value 10 - 1 = 9, which is under the
  // limit of 10, so y equals shifted. Each watch is reported under the exact text given to
  // --watch, including the qualified Scale:scaled.
  const nlohmann::json document = VelmoraJson("run '" + m_library +
                                              "' ClampedScale x=4 --watch scale --watch shifted "
                                              "--watch Scale:scaled" +
                                              CacheArgs());
  EXPECT_DOUBLE_EQ(document["watches"]["scale"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(document["watches"]["shifted"].get<double>(), 9.0);
  EXPECT_DOUBLE_EQ(document["watches"]["Scale:scaled"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(document["outputs"]["y"].get<double>(), 9.0);

  const SCommandResult text =
      Velmora("run '" + m_library + "' Scale x=2 --watch scaled" + CacheArgs());
  EXPECT_NE(text.m_out.find("watch scaled = 5\n"), std::string::npos) << text.m_out;
}

TEST_F(RunTest, PortsFollowTheirNamesNotTheirPlaceInTheGraph) {
  // Inputs and outputs declared out of name order, of type int.
  nlohmann::json library = ExampleLibrary();
  // Makes an int port whose id is also its name. Null inputs leave the key out, as for the two
  // input nodes.
  auto port = [](const char* id, const char* op, nlohmann::json inputs) {
    nlohmann::json node = {{"id", id}, {"op", op}, {"name", id}, {"type", "int"}};
    if (!inputs.is_null()) node["inputs"] = inputs;
    return node;
  };
  library["items"].push_back(
      {{"id", "6F1C2A10-0000-4000-8000-0000000000D1"},
       {"name", "Diff"},
       {"kind", "compound"},
       {"graph",
        {{"nodes",
          {port("b", "input", nullptr),
           port("a", "input", nullptr),
           {{"id", "amb"}, {"op", "sub"}, {"inputs", {{"a", "a.value"}, {"b", "b.value"}}}},
           {{"id", "bma"}, {"op", "sub"}, {"inputs", {{"a", "b.value"}, {"b", "a.value"}}}},
           port("z", "output", {{"value", "amb.value"}}),
           port("w", "output", {{"value", "bma.value"}})}}}}});
  const std::string path = WriteLibrary("diff.json", library);
  // z is a - b = 7 - 2 = 5 and w is b - a = -5. Binding a and b the wrong way round would flip
  // both signs.
  const nlohmann::json document = VelmoraJson("run '" + path + "' Diff b=2 a=7" + CacheArgs());
  EXPECT_EQ(document["outputs"]["z"], 5);
  EXPECT_EQ(document["outputs"]["w"], -5);
  const SCommandResult text = Velmora("run '" + path + "' Diff a=7 b=2" + CacheArgs());
  // The text lists w before z although the graph declares z first, and the inputs now come in the
  // other order with the same result.
  EXPECT_EQ(text.m_out, "w = -5 (int)\nz = 5 (int)\n");
  // Both ports are int, so 2.5 is refused as an input error.
  EXPECT_EQ(Velmora("run '" + path + "' Diff a=7 b=2.5" + CacheArgs()).m_status, 2);
}

// x / 0.0 and x / -0.0 compile to different code (inf and -inf for x = 1),
// so the second library must get a stamp of its own and a compile, not the
// first one's cache file.
TEST_F(RunTest, DivisionByZeroAndByMinusZeroAreCompiledApart) {
  const struct {
    double m_zero;
    const char* m_output;
  } cases[] = {{0.0, "y = inf (float)\n"}, {-0.0, "y = -inf (float)\n"}};
  std::set<std::string> stamps;
  for (const auto& c : cases) {
    const nlohmann::json nodes = {
        {{"id", "x"}, {"op", "input"}, {"name", "x"}, {"type", "float"}},
        {{"id", "z"}, {"op", "const"}, {"type", "float"}, {"value", c.m_zero}},
        {{"id", "q"}, {"op", "div"}, {"inputs", {{"a", "x.value"}, {"b", "z.value"}}}},
        {{"id", "y"}, {"op", "output"}, {"name", "y"}, {"inputs", {{"value", "q.value"}}}}};
    // Path, item id and names are the same in both rounds; only the sign of the zero differs. It
    // survives the trip through the file because the JSON text keeps it, as 0.0 and -0.0.
    const nlohmann::json library = {{"library", "tests.zero"},
                                    {"items",
                                     {{{"id", "0A000000-0000-4000-8000-0000000000E0"},
                                       {"name", "Divide"},
                                       {"kind", "compound"},
                                       {"graph", {{"nodes", nodes}}}}}}};
    const std::string path = WriteLibrary("zero.json", library);
    const nlohmann::json document = VelmoraJson("binarize '" + path + "'" + CacheArgs());
    ASSERT_EQ(document["items"].size(), 1u) << document.dump();
    EXPECT_EQ(document["items"][0]["origin"], "compilation") << c.m_output;
    stamps.insert(document["items"][0]["stamp"].get<std::string>());
    // In the second round both compiles share one cache root, so a stamp that ignored the sign
    // would print the first round's inf here.
    EXPECT_EQ(Velmora("run '" + path + "' Divide x=1" + CacheArgs()).m_out, c.m_output);
  }
  // A set keeps equal stamps once, so two entries prove that they differ.
  EXPECT_EQ(stamps.size(), 2u);
}

TEST_F(RunTest, BadInputsAreInputErrors) {
  const struct {
    // m_args starts with the item's name and is left unquoted for the shell to split; m_said is a
    // fragment expected on stderr.
    const char* m_args;
    const char* m_said;
  } cases[] = {
      {"Scale", "input \"x\" needs a value"},
      {"Scale x=3 z=1", "no input \"z\""},
      {"Scale x=three", "is not a float"},
      {"Scale x=1 x=2", "given twice"},
      {"Scale 3", "NAME=VALUE"},
      {"Scale x=3 --watch nowhere", "--watch nowhere"},
      {"Missing x=3", "no item \"Missing\""},
  };
  for (const auto& c : cases) {
    const SCommandResult result = Velmora("run '" + m_library + "' " + c.m_args + CacheArgs());
    EXPECT_EQ(result.m_status, 2) << c.m_args;
    EXPECT_NE(result.m_err.find(c.m_said), std::string::npos) << c.m_args << ": " << result.m_err;
  }
}

}  // namespace
}  // namespace velmora_test
