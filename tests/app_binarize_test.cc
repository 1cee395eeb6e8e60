// `velmora binarize` run as a user would: the example library, the cache
// across runs, exact recompiles after an edit, broken compounds, bad
// library files, cache roots that cannot be written and cache folders that
// others can write to.

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "app_test_support.h"
#include "fifo_deadline.h"

namespace velmora_test {
namespace {

using nlohmann::json;

// The type is fixed at float, so a test that needs another one spells its item out, as the
// "bigint" case below does.
json ValueItem(const std::string& id, const std::string& name, double number) {
  return {{"id", id},
          {"name", name},
          {"kind", "value"},
          {"value", {{"type", "float"}, {"number", number}}}};
}

// nodes must be a JSON array. The brace lists that callers pass become one because their elements
// are objects; a list made up wholly of pairs that start with a string would become an object
// instead.
json Compound(const std::string& id, const std::string& name, json nodes) {
  return {{"id", id}, {"name", name}, {"kind", "compound"}, {"graph", {{"nodes", nodes}}}};
}

// The items that others refer to get a named id. Nothing refers to B or D, so their ids stand
// inline in ChainLibrary.
const char* const kAlpha = "0A000000-0000-4000-8000-000000000001";
const char* const kBeta = "0A000000-0000-4000-8000-000000000002";
const char* const kA = "0A000000-0000-4000-8000-0000000000A0";
const char* const kC = "0A000000-0000-4000-8000-0000000000C0";

// A reads Alpha; B reads Beta; C instances A; D instances C and reads Beta.
// So the closures are A {Alpha}, B {Beta}, C {A, Alpha}, D {C, A, Alpha, Beta}.
json ChainLibrary(double alpha, double beta) {
  // The four compounds share this node as it is: node ids such as "x" and "y" are repeated from
  // one graph to the next, while item ids differ.
  const json input = {{"id", "x"}, {"op", "input"}, {"name", "x"}, {"type", "float"}};
  // from is written "node.output", such as "m.value". An instance node offers the outputs of the
  // compound it refers to by their names, hence "a.y" and "c.y" further down.
  auto output = [](const std::string& from) {
    return json{{"id", "y"},
                {"op", "output"},
                {"name", "y"},
                {"type", "float"},
                {"inputs", {{"value", from}}}};
  };
  auto read = [](const std::string& id, const char* ref) {
    return json{{"id", id}, {"op", "read"}, {"ref", ref}};
  };
  // In the inputs the key x is the input of the compound referred to, while "x.value" is the input
  // node of the compound that holds this instance.
  auto instance = [](const std::string& id, const char* ref) {
    return json{{"id", id}, {"op", "instance"}, {"ref", ref}, {"inputs", {{"x", "x.value"}}}};
  };
  // Alpha reaches D through two instances: D instances C, C instances A, and A reads Alpha. Beta
  // is read by D directly. The edit cases below depend on both kinds of path, so a change here
  // changes their expected sets.
  return {
      {"library", "tests.chain"},
      {"items",
       {ValueItem(kAlpha, "Alpha", alpha), ValueItem(kBeta, "Beta", beta),
        Compound(kA, "A",
                 {input,
                  read("v", kAlpha),
                  {{"id", "m"}, {"op", "mul"}, {"inputs", {{"a", "x.value"}, {"b", "v.value"}}}},
                  output("m.value")}),
        Compound("0A000000-0000-4000-8000-0000000000B0", "B",
                 {input,
                  read("v", kBeta),
                  {{"id", "s"}, {"op", "add"}, {"inputs", {{"a", "x.value"}, {"b", "v.value"}}}},
                  output("s.value")}),
        Compound(kC, "C", {input, instance("a", kA), output("a.y")}),
        Compound("0A000000-0000-4000-8000-0000000000D0", "D",
                 {input,
                  instance("c", kC),
                  read("v", kBeta),
                  {{"id", "s"}, {"op", "add"}, {"inputs", {{"a", "c.y"}, {"b", "v.value"}}}},
                  output("s.value")})}}};
}

class BinarizeTest : public CAppTest {};

// Runs `velmora ARGS` on a pseudo-terminal, with TERM and NO_COLOR as given
// (null: unset), and returns what the terminal received.
std::string VelmoraOnTerminal(const std::vector<std::string>& args, const char* term,
                              const char* noColor) {
  int terminal = -1;
  // The child gets the terminal as its standard input, output and error, so the returned text
  // holds both output streams mixed.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Set in the child, after the fork, so that the environment of the test process stays as it
    // was for the next case.
    term != nullptr ? setenv("TERM", term, 1) : unsetenv("TERM");
    noColor != nullptr ? setenv("NO_COLOR", noColor, 1) : unsetenv("NO_COLOR");
    // execv wants pointers to non-const char but does not write through them. They point into
    // args, which must live until the call.
    std::vector<char*> argv{const_cast<char*>(VELMORA_CLI_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VELMORA_CLI_PATH, argv.data());
    // Reached when execv fails. _exit ends the child without running the exit handlers or flushing
    // the buffers it inherited from the test process. The parent drops the status, so a failed
    // start shows as missing output.
    _exit(127);
  }
  std::string output;
  char chunk[4096];
  // Reading comes before waitpid, because a child that fills the terminal's buffer would block and
  // never end. On Linux the read fails with EIO once the child's side is closed, so a negative
  // result is a normal end here, just as 0 is.
  for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;) output.append(chunk, got);
  close(terminal);
  waitpid(pid, nullptr, 0);
  return output;
}

TEST_F(BinarizeTest, ProgressOnATerminalUsesEscapesOnlyWhereTheyAreWanted) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // The second and third cases each change one thing from the first, the terminal type or
  // NO_COLOR, so each shows that its setting alone turns the escapes off.
  const struct {
    const char* m_term;
    const char* m_noColor;
    bool m_escapes;
  } cases[] = {{"xterm", nullptr, true}, {"dumb", nullptr, false}, {"xterm", "1", false}};
  for (const auto& c : cases) {
    // The arguments go straight to execv and not through a shell, so the paths carry no quotes
    // here. With --no-cache each of the three runs compiles both compounds, which the "2 compiled"
    // check needs.
    const std::string output = VelmoraOnTerminal(
        {"binarize", library, "--no-cache", "--cache-root", CacheRoot()}, c.m_term, c.m_noColor);
    // Both forms return to the start of the line; the first also erases it with ESC[K. The 2 is
    // the number of compounds in the example library.
    const std::string drawn = c.m_escapes ? "\r\033[K[0/2] " : "\r[0/2] ";  // in place
    EXPECT_NE(output.find(drawn), std::string::npos) << output;
    EXPECT_NE(output.find("2 compounds: 2 compiled"), std::string::npos) << output;
    // Checked both ways over the whole output: one escape anywhere fails the dumb and NO_COLOR
    // cases, and none at all fails the xterm case.
    EXPECT_EQ(output.find('\033') != std::string::npos, c.m_escapes)
        << c.m_term << " NO_COLOR=" << (c.m_noColor ? c.m_noColor : "") << ": " << output;
  }
}

TEST_F(BinarizeTest, ExampleLibraryCompilesThenComesWholeFromTheCache) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  const json first = VelmoraJson("binarize '" + library + "'" + CacheArgs());
  EXPECT_EQ(ItemsFrom(first, "compilation"), (std::set<std::string>{"Scale", "ClampedScale"}));
  EXPECT_EQ(first["summary"]["compiled"], 2);
  EXPECT_EQ(first["cache"]["writable"], true);
  // One file for each compound; the value items of the library add none.
  EXPECT_EQ(CacheFiles().size(), 2u);

  const SCommandResult second = Velmora("binarize '" + library + "'" + CacheArgs());
  EXPECT_EQ(second.m_status, 0) << second.m_err;
  EXPECT_NE(second.m_out.find("Scale: from cache"), std::string::npos) << second.m_out;
  EXPECT_NE(second.m_out.find("ClampedScale: from cache"), std::string::npos) << second.m_out;
  // "Scale: from cache" is also the tail of the ClampedScale line, so this total is what shows
  // that both items were served.
  EXPECT_NE(second.m_out.find("all 2 served from the cache"), std::string::npos) << second.m_out;
  EXPECT_EQ(CountOccurrences(second.m_out, "compiled ("), 0) << second.m_out;
}

TEST_F(BinarizeTest, NamedItemsAreTheOnlyOnesBinarized) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  const json byName = VelmoraJson("binarize '" + library + "' Scale" + CacheArgs());
  ASSERT_EQ(byName["items"].size(), 1u);
  EXPECT_EQ(byName["items"][0]["name"], "Scale");
  // By id, and a repeat of the same item counts once.
  const json byId = VelmoraJson(
      "binarize '" + library + "' 6F1C2A10-0000-4000-8000-000000000011 ClampedScale" + CacheArgs());
  // ClampedScale instances Scale, yet Scale is not listed: the document reports the items asked
  // for and not what they depend on.
  ASSERT_EQ(byId["items"].size(), 1u);
  EXPECT_EQ(byId["items"][0]["name"], "ClampedScale");
}

struct SEditCase {
  const char* m_value;  // the value item edited
  // The compounds expected to compile again; the test expects the rest of A to D from the cache.
  std::set<std::string> m_recompiled;
};

class BinarizeEditTest : public BinarizeTest, public ::testing::WithParamInterface<SEditCase> {};

TEST_P(BinarizeEditTest, AnEditRecompilesExactlyTheCompoundsWhoseClosureHoldsIt) {
  const std::string path = Path("chain.json");
  WriteText(path, ChainLibrary(2.0, 3.0).dump());
  const json first = VelmoraJson("binarize '" + path + "'" + CacheArgs());
  // Fatal, because the second run says nothing about reuse unless the first one compiled all four
  // into an empty cache.
  ASSERT_EQ(first["summary"]["compiled"], 4);

  json edited = ChainLibrary(2.0, 3.0);
  // 42 differs from both 2.0 and 3.0, so whichever item is edited, its value really changes.
  SetValue(edited, GetParam().m_value, 42.0);
  WriteText(path, edited.dump());
  const json second = VelmoraJson("binarize '" + path + "'" + CacheArgs());
  EXPECT_EQ(ItemsFrom(second, "compilation"), GetParam().m_recompiled);
  // The complement of the expected set: {B} after an edit of Alpha, {A, C} after one of Beta.
  // Comparing both sets exactly also catches a compound that failed or was left out of the
  // document.
  std::set<std::string> rest = {"A", "B", "C", "D"};
  for (const auto& name : GetParam().m_recompiled) rest.erase(name);
  EXPECT_EQ(ItemsFrom(second, "cache"), rest);
}

// D stands in both sets because it reads Beta itself and reaches Alpha through C and A. C stays
// out of the second because nothing in its closure reads Beta.
INSTANTIATE_TEST_SUITE_P(ValueItems, BinarizeEditTest,
                         ::testing::Values(SEditCase{"Alpha", {"A", "C", "D"}},
                                           SEditCase{"Beta", {"B", "D"}}));

TEST_F(BinarizeTest, ExampleEditOfOffsetRecompilesOnlyClampedScale) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  ASSERT_EQ(Velmora("binarize '" + path + "'" + CacheArgs()).m_status, 0);
  json edited = ExampleLibrary();
  SetValue(edited, "Offset", -3.0);
  // Written to the same path, so the two runs differ in the content of the library and not in its
  // name.
  WriteLibrary("small.json", edited);
  const SCommandResult result = Velmora("binarize '" + path + "'" + CacheArgs());
  EXPECT_EQ(result.m_status, 0) << result.m_err;
  EXPECT_NE(result.m_out.find("ClampedScale: compiled"), std::string::npos) << result.m_out;
  // The line of ClampedScale says "compiled" in this run, so this text can come from the line of
  // Scale alone.
  EXPECT_NE(result.m_out.find("Scale: from cache"), std::string::npos) << result.m_out;
}

TEST_F(BinarizeTest, BrokenCompoundFailsWithItsNameAndMessage) {
  json library = ExampleLibrary();
  // The graph is fully wired, x to odd to y, and departs from a valid one just in the name of the
  // operation.
  library["items"].push_back(
      Compound("6F1C2A10-0000-4000-8000-0000000000EE", "Broken",
               {{{"id", "x"}, {"op", "input"}, {"name", "x"}, {"type", "float"}},
                {{"id", "odd"}, {"op", "frobnicate"}, {"inputs", {{"a", "x.value"}}}},
                {{"id", "y"},
                 {"op", "output"},
                 {"name", "y"},
                 {"type", "float"},
                 {"inputs", {{"value", "odd.value"}}}}}));
  const std::string path = WriteLibrary("broken.json", library);
  const SCommandResult result = Velmora("binarize '" + path + "'" + CacheArgs());
  // Status 1 means that the library was read but some item failed; input that cannot be used at
  // all gives 2, as in the bad file tests.
  EXPECT_EQ(result.m_status, 1);
  EXPECT_NE(result.m_out.find("Broken: failed"), std::string::npos) << result.m_out;
  // The message names the item, its level and the operation it refused.
  EXPECT_NE(result.m_err.find("Broken: error: "), std::string::npos) << result.m_err;
  EXPECT_NE(result.m_err.find("frobnicate"), std::string::npos) << result.m_err;
  // The others are still binarized; the failure is not cached.
  EXPECT_NE(result.m_out.find("Scale: compiled"), std::string::npos) << result.m_out;
  // Two files for three compounds, since Broken leaves none.
  EXPECT_EQ(CacheFiles().size(), 2u);

  // Runs over the cache that the first run filled. Broken has no file there, so it has to fail
  // again and with its message, not just be missing from the cached items.
  const json document = VelmoraJson("binarize '" + path + "'" + CacheArgs(), 1);
  EXPECT_EQ(document["summary"]["failed"], 1);
  for (const auto& item : document["items"]) {
    if (item["name"] != "Broken") continue;
    EXPECT_EQ(item["status"], "failed");
    // Fatal, because the next line indexes the first message and must not do so in an empty array.
    ASSERT_FALSE(item["messages"].empty());
    EXPECT_EQ(item["messages"][0]["level"], "error");
  }
}

TEST_F(BinarizeTest, AnErrorInADependencyIsReportedOnceWithTheCompoundsItStopped) {
  // Scale refuses an operation; ClampedScale and Twice instance it.
  json library = ExampleLibrary();
  for (auto& item : library["items"]) {
    // No node takes a value from q and it has no inputs, so the compound is refused for a node
    // that its output does not depend on.
    if (item["name"] == "Scale")
      item["graph"]["nodes"].push_back({{"id", "q"}, {"op", "frobnicate"}});
  }
  library["items"].push_back({{"id", "6F1C2A10-0000-4000-8000-000000000012"},
                              {"name", "Twice"},
                              {"kind", "compound"},
                              {"graph",
                               {{"nodes",
                                 {{{"id", "x"}, {"op", "input"}, {"name", "x"}, {"type", "float"}},
                                  {{"id", "s"},
                                   {"op", "instance"},
                                   {"ref", "6F1C2A10-0000-4000-8000-000000000010"},
                                   {"inputs", {{"x", "x.value"}}}},
                                  {{"id", "y"},
                                   {"op", "output"},
                                   {"name", "y"},
                                   {"type", "float"},
                                   {"inputs", {{"value", "s.y"}}}}}}}}});
  const std::string path = WriteLibrary("dependency.json", library);
  // With -j 3 there are as many jobs as compounds, so all three may run into the error in Scale at
  // about the same time; it still has to be printed once.
  const SCommandResult result = Velmora("binarize '" + path + "' -j 3" + CacheArgs());
  EXPECT_EQ(result.m_status, 1);
  // Once, under the compound by its name, not by its uid.
  EXPECT_EQ(CountOccurrences(result.m_err, "unknown operation 'frobnicate'"), 1) << result.m_err;
  EXPECT_NE(result.m_err.find("Scale: error: compound 'Scale' node 'q': unknown operation"),
            std::string::npos)
      << result.m_err;
  const auto stopped = result.m_err.find("error in Scale stopped 2 compounds: ");
  // Fatal, because substr throws when it is given npos as its start.
  ASSERT_NE(stopped, std::string::npos) << result.m_err;
  // Cut at the line end, so that a name found elsewhere in the error output does not count.
  // Without a line end the length becomes huge and substr stops at the end of the text.
  const std::string names =
      result.m_err.substr(stopped, result.m_err.find('\n', stopped) - stopped);
  EXPECT_NE(names.find("ClampedScale"), std::string::npos) << names;
  EXPECT_NE(names.find("Twice"), std::string::npos) << names;
  // The summary names every failed item.
  const auto failed = result.m_out.find("\nfailed: ");
  ASSERT_NE(failed, std::string::npos) << result.m_out;
  // failed is the position of the newline before the line, so the text starts one further on. With
  // failed at 10 and the next newline at 40, it starts at 11 and is 40 - 10 - 1 = 29 long, up to
  // position 39.
  const std::string line =
      result.m_out.substr(failed + 1, result.m_out.find('\n', failed + 1) - failed - 1);
  for (const char* name : {"Scale", "ClampedScale", "Twice"}) {
    EXPECT_NE(line.find(name), std::string::npos) << line;
  }

  const json document = VelmoraJson("binarize '" + path + "'" + CacheArgs(), 1);
  // A set, so the order of the failed items does not matter. It also tells Scale from
  // ClampedScale, which a text search for "Scale" cannot.
  std::set<std::string> failedItems;
  for (const auto& name : document["summary"]["failed_items"]) failedItems.insert(name);
  EXPECT_EQ(failedItems, (std::set<std::string>{"Scale", "ClampedScale", "Twice"}));
}

struct SBadFileCase {
  // Serves as the file name and as the test's name in googletest, so it must be unique and hold
  // just letters, digits and underscores.
  const char* m_name;
  const char* m_text;
  const char* m_place;  // what the error must name
};

class BinarizeBadFileTest : public BinarizeTest,
                            public ::testing::WithParamInterface<SBadFileCase> {};

TEST_P(BinarizeBadFileTest, ExitsWithStatusTwoNamingThePlace) {
  const std::string path = Path(std::string(GetParam().m_name) + ".json");
  WriteText(path, GetParam().m_text);
  const SCommandResult result = Velmora("binarize '" + path + "'" + CacheArgs());
  EXPECT_EQ(result.m_status, 2);
  EXPECT_NE(result.m_err.find(path), std::string::npos) << result.m_err;
  EXPECT_NE(result.m_err.find(GetParam().m_place), std::string::npos) << result.m_err;
  // Nothing on standard output: the file is refused before any item is reported.
  EXPECT_EQ(result.m_out, "");
}

// "badid" expects just the index, since its id is a number and not a string, while "bigint" has a
// usable id that the error quotes next to the index. 1e300 is valid JSON but far outside any
// integer type. In "twice" an ordinary parse into an object would keep one of the two values and
// hide the repeat.
INSTANTIATE_TEST_SUITE_P(
    Files, BinarizeBadFileTest,
    ::testing::Values(
        SBadFileCase{"syntax", "{\"library\": \"x\", \"items\": [", "not valid JSON"},
        SBadFileCase{"nolibrary", "{\"items\": []}", "field 'library'"},
        SBadFileCase{"badid",
                     "{\"library\": \"x\", \"items\": [{\"id\": 3, \"name\": \"n\", "
                     "\"kind\": \"value\", \"value\": {\"type\": \"float\", \"number\": 1}}]}",
                     "items[0]"},
        SBadFileCase{"bigint",
                     "{\"library\": \"x\", \"items\": [{\"id\": \"v\", \"name\": "
                     "\"n\", \"kind\": \"value\", \"value\": {\"type\": \"int\", "
                     "\"number\": 1e300}}]}",
                     "items[0] (id \"v\"): field 'value.number'"},
        SBadFileCase{"twice", "{\"library\": \"x\", \"library\": \"y\", \"items\": []}",
                     "field 'library': is given more than once"}),
    [](const ::testing::TestParamInfo<SBadFileCase>& info) { return info.param.m_name; });

TEST_F(BinarizeTest, UnknownItemsAndOptionsAreInputErrors) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  const struct {
    // Goes through a shell, so each path is in single quotes and the item name or option follows
    // it unquoted.
    std::string m_args;
    std::string m_said;
  } cases[] = {
      {"'" + path + "' Nowhere", "no item \"Nowhere\""},
      {"'" + path + "' Gain", "is a value item"},
      {"'" + path + "' --platform Amiga", "unknown platform \"Amiga\""},
      {"'" + path + "' --language cobol", "unknown target language"},
      {"'" + Path("absent.json") + "'", "absent.json"},
  };
  for (const auto& c : cases) {
    const SCommandResult result = Velmora("binarize " + c.m_args + CacheArgs());
    EXPECT_EQ(result.m_status, 2) << c.m_args;
    EXPECT_NE(result.m_err.find(c.m_said), std::string::npos) << c.m_args << ": " << result.m_err;
  }
}

TEST_F(BinarizeTest, UnwritableCacheRootStillBinarizesAndWarnsOnce) {
  // A file where the root should be: "Velmora/binary" cannot be made there,
  // whoever runs the test.
  WriteText(Path("not-a-folder"), "x");
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  // The second run repeats every check: the first could store nothing, so both compounds compile
  // again and the warning comes again.
  for (int run = 0; run < 2; ++run) {
    const SCommandResult result =
        Velmora("binarize '" + path + "' --cache-root '" + Path("not-a-folder") + "'");
    EXPECT_EQ(result.m_status, 0) << result.m_err;
    // One warning for the run, although two compounds could not be stored.
    EXPECT_EQ(CountOccurrences(result.m_err, "warning:"), 1) << result.m_err;
    EXPECT_NE(result.m_err.find("without writing the cache"), std::string::npos);
    // The colon and space directly before the word match the two item lines but not a summary such
    // as "2 compounds: 2 compiled", where a number stands between.
    EXPECT_EQ(CountOccurrences(result.m_out, ": compiled"), 2) << result.m_out;
  }
}

TEST_F(BinarizeTest, AFIFOAsTheLibraryIsAnInputErrorAtOnce) {
  const std::string path = Path("library.json");
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nothing in
  // this test does.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Set up before the run, because a run that waited on the FIFO would not return to a check
  // placed after it.
  testfiles::CFifoDeadline deadline(path);
  const SCommandResult result = Velmora("binarize '" + path + "'" + CacheArgs());
  EXPECT_FALSE(deadline.Passed()) << "velmora waited on the FIFO";
  EXPECT_EQ(result.m_status, 2);
  EXPECT_NE(result.m_err.find(path + ": is a FIFO, not a regular file"), std::string::npos)
      << result.m_err;
}

TEST_F(BinarizeTest, ACacheFolderOpenToAllOrOfAnotherUserIsWarnedAboutOnce) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  // The sticky bit does not spare a folder that all can write to, while write access for the group
  // alone brings no warning.
  const struct {
    const char* m_what;
    bool m_needsRoot;  // to give the folder to another user
    mode_t m_mode;
    uid_t m_owner;
    const char* m_said;  // null: no warning
  } cases[] = {
      {"open to all, sticky", false, 01777, ::geteuid(),
       "can be written by other users (mode 1777)"},
      {"open to all", false, 0777, ::geteuid(), "can be written by other users (mode 0777)"},
      {"another user's", true, 0755, 65534, "belongs to another user (uid 65534)"},
      {"open to its group", false, 0775, ::geteuid(), nullptr},
      {"private", false, 0700, ::geteuid(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_what);
    // Giving a folder away takes root, so for other users this case is passed over, before
    // anything is created.
    if (c.m_needsRoot && ::geteuid() != 0) continue;
    boost::filesystem::create_directories(CacheFolder());
    // Set explicitly after creation, because the umask limits the mode that create_directories
    // gives but not the one chmod sets.
    ASSERT_EQ(::chmod(CacheFolder().c_str(), c.m_mode), 0);
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(CacheFolder().c_str(), c.m_owner, static_cast<gid_t>(-1)), 0);
    const SCommandResult text = Velmora("binarize '" + path + "'" + CacheArgs());
    EXPECT_EQ(text.m_status, 0) << text.m_err;
    // The same folder again, now for the JSON form. The warning is repeated in each run, and the
    // folder stays writable for the program even when it is warned about.
    const json document = VelmoraJson("binarize '" + path + "'" + CacheArgs());
    EXPECT_EQ(document["cache"]["writable"], true);
    if (c.m_said == nullptr) {
      // The whole error output must be empty, not merely free of this warning.
      EXPECT_EQ(text.m_err, "");
      EXPECT_FALSE(document["cache"].contains("warning")) << document["cache"];
    } else {
      EXPECT_EQ(CountOccurrences(text.m_err, "warning:"), 1) << text.m_err;
      EXPECT_NE(text.m_err.find(CacheFolder() + " " + c.m_said), std::string::npos) << text.m_err;
      // value gives an empty string when there is no warning, so the check then fails with the
      // document printed instead of throwing.
      EXPECT_NE(document["cache"].value("warning", "").find(c.m_said), std::string::npos)
          << document["cache"];
    }
    // Removes the folder along with its mode and owner, so that the next case creates its own and
    // starts from an empty cache.
    boost::filesystem::remove_all(CacheRoot());
  }
}

// Whether text holds a control character other than the line ends.
bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is -61, which is below 0x20 and would pass
    // for a control character without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) return true;
  }
  return false;
}

// Item names that try to forge output lines or drive the terminal, and one
// of 100 000 bytes: the text output shows them escaped and the long one cut
// (in the item's lines and in its messages, which quote it), while the JSON
// document keeps every name as it is.
TEST_F(BinarizeTest, HostileNamesAreEscapedAndLongOnesCutInTextOutput) {
  // Printed raw, this name would end its own line and add one that reports success for an item
  // called Broken.
  const std::string forger = "Forger\nBroken: compiled (0.1 ms)";
  // Standard terminal sequences: the first sets the window title and ends with the bell character,
  // the second clears the screen and the third turns the text red.
  const std::string painter = "\x1b]0;owned\x07\x1b[2J\x1b[31mPainter";
  const std::string longName(100000, 'L');
  const json input = {{"id", "x"}, {"op", "input"}, {"name", "x"}, {"type", "float"}};
  const json output = {{"id", "y"},
                       {"op", "output"},
                       {"name", "y"},
                       {"type", "float"},
                       {"inputs", {{"value", "x.value"}}}};
  const json broken = {{"id", "odd"}, {"op", "frobnicate"}, {"inputs", {{"a", "x.value"}}}};
  // The forger and the long name hold the broken node, so their names also pass through error
  // messages. Painter has a valid graph and shows its name in a success line.
  const json library = {
      {"library", "tests.hostile"},
      {"items",
       {Compound("0A000000-0000-4000-8000-0000000000F1", forger, {input, broken, output}),
        Compound("0A000000-0000-4000-8000-0000000000F2", painter, {input, output}),
        Compound("0A000000-0000-4000-8000-0000000000F3", longName, {input, broken, output})}}};
  const std::string path = WriteLibrary("hostile.json", library);

  const SCommandResult result = Velmora("binarize '" + path + "'" + CacheArgs());
  EXPECT_EQ(result.m_status, 1);
  EXPECT_FALSE(HasControlCharacter(result.m_out)) << result.m_out;
  // A failure prints just the first 2000 bytes, so that a long name that was not cut does not
  // flood the test log.
  EXPECT_FALSE(HasControlCharacter(result.m_err)) << result.m_err.substr(0, 2000);
  // The line break appears as a backslash and an n, and the true status follows the whole name.
  EXPECT_NE(result.m_out.find("Forger\\nBroken: compiled (0.1 ms): failed"), std::string::npos)
      << result.m_out;
  // The real newline in the search text matters: the escaped name also contains "Broken:
  // compiled", but with the letter n before it.
  EXPECT_EQ(result.m_out.find("\nBroken: compiled"), std::string::npos) << "a forged line";
  EXPECT_NE(result.m_out.find("\\x1b[2J\\x1b[31mPainter: compiled"), std::string::npos)
      << result.m_out;
  // The first 200 bytes stay, followed by the full length, so the reader can see that something
  // was cut.
  EXPECT_NE(result.m_out.find(std::string(200, 'L') + "...[100000 bytes]: failed"),
            std::string::npos);
  // One uncut copy of the name is 100000 bytes, five times this limit, so a single line that
  // forgot to cut it fails here.
  EXPECT_LT(result.m_out.size() + result.m_err.size(), 20000u) << "the long name was not cut";

  const json document = VelmoraJson("binarize '" + path + "'" + CacheArgs(), 1);
  std::set<std::string> names;
  for (const auto& item : document["items"]) names.insert(item["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{forger, painter, longName}));

  // An item asked for by a hostile name: the error quotes it escaped.
  const SCommandResult unknown = Velmora("binarize '" + path + "' \"$(printf '\\033[2JGhost')\"");
  // The shell's printf turns \033 into a real escape byte, so the program receives the raw control
  // character in its argument.
  EXPECT_EQ(unknown.m_status, 2);
  EXPECT_FALSE(HasControlCharacter(unknown.m_err)) << unknown.m_err;
  EXPECT_NE(unknown.m_err.find("\\x1b[2JGhost"), std::string::npos) << unknown.m_err;
}

TEST_F(BinarizeTest, NoCacheNeitherReadsNorWrites) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  ASSERT_EQ(Velmora("binarize '" + path + "'" + CacheArgs()).m_status, 0);
  const json document = VelmoraJson("binarize '" + path + "' --no-cache" + CacheArgs());
  // The run before left both compounds in this cache, so compiling two again shows that it was not
  // read.
  EXPECT_EQ(document["summary"]["compiled"], 2);
  EXPECT_EQ(CacheFiles().size(), 2u);
}

TEST_F(BinarizeTest, ReadOnlyFolderServesAnotherRoot) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  ASSERT_EQ(Velmora("binarize '" + path + "'" + CacheArgs()).m_status, 0);
  // A cache folder, or a cache root as --cache-root takes it.
  for (const std::string& given : {CacheFolder(), CacheRoot(), CacheRoot() + "/"}) {
    // New files would go to another root, so the items can be served from the folder named by
    // --read-cache.
    const json document = VelmoraJson("binarize '" + path + "' --cache-root '" + Path("other") +
                                      "' --read-cache '" + given + "'");
    EXPECT_EQ(ItemsFrom(document, "cache"), (std::set<std::string>{"Scale", "ClampedScale"}))
        << given;
    // The document gives the resolved cache folder for all three spellings, including the root
    // with a slash at its end.
    EXPECT_EQ(document["cache"]["read_folders"], json::array({CacheFolder()})) << given;
  }
}

TEST_F(BinarizeTest, AReadOnlyFolderThatDoesNotExistIsWarnedAbout) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  const SCommandResult result =
      Velmora("binarize '" + path + "'" + CacheArgs() + " --read-cache '" + Path("nowhere") + "'");
  // A missing read folder costs a warning and not the run.
  EXPECT_EQ(result.m_status, 0) << result.m_err;
  EXPECT_EQ(CountOccurrences(result.m_err, "warning: read-only cache folder " + Path("nowhere") +
                                               " does not exist"),
            1)
      << result.m_err;
}

TEST_F(BinarizeTest, OtherOptionsMakeOtherCacheFiles) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  ASSERT_EQ(Velmora("binarize '" + path + "'" + CacheArgs()).m_status, 0);
  const json pdb = VelmoraJson("binarize '" + path + "' --pdb" + CacheArgs());
  // Both compile although the plain run has cached them: its files do not serve a run with --pdb.
  EXPECT_EQ(pdb["summary"]["compiled"], 2);
  const json win = VelmoraJson("binarize '" + path + "' --platform win64" + CacheArgs());
  EXPECT_EQ(win["summary"]["compiled"], 2);
  // Three option sets of two compounds each make 3 * 2 = 6 files, so no run replaced those of
  // another.
  EXPECT_EQ(CacheFiles().size(), 6u);
}

}  // namespace
}  // namespace velmora_test
