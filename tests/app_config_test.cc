// The `velmora` command's settings and usage help: the sources of a
// setting in their order of precedence, errors in configuration files,
// --version, suggestions for mistyped names and the allowed range of -j.

#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace velmora_test {
namespace {

namespace fs = boost::filesystem;

// Gives the command its settings from files, environment variables and options, and checks which
// source wins and where an error is said to lie. SetUp makes a place for the user's file and one
// for the file beside the library. Tests write those files or one named with --config, start the
// command through Run, and often ask the config subcommand for the value in force, which
// ConfigLine picks out of the output together with its source.
class ConfigTest : public CAppTest {
 protected:
  void SetUp() override {
    CAppTest::SetUp();
    fs::create_directories(Path("xdg/velmora"));
    fs::create_directories(Path("project"));
    // The library has a folder of its own, so a velmora.toml beside it stays apart from the user's
    // file and from given.toml.
    m_library = WriteLibrary("project/lib.json", ExampleLibrary());
  }

  // The user's file is the one under the scratch folder, never the real one.
  SCommandResult Run(const std::string& args, const std::string& environment = "") const {
    // The variables stand before the command as shell assignments separated by blanks, so a value
    // that holds a blank needs quotes from the caller.
    return Velmora(args, "XDG_CONFIG_HOME='" + Path("xdg") + "' " + environment);
  }

  // The line `velmora config` prints for key: "KEY = VALUE  # SOURCE".
  std::string ConfigLine(const SCommandResult& result, const std::string& key) const {
    std::istringstream lines(result.m_out);
    for (std::string line; std::getline(lines, line);) {
      // The key must start the line and be followed by " = ", so asking for one key does not
      // return a longer one that contains it.
      if (line.rfind(key + " = ", 0) == 0) return line;
    }
    // With no such line the whole output comes back in a sentence, which matches no expected line
    // and shows up in the failure message.
    return "no line for " + key + " in:\n" + result.m_out + result.m_err;
  }

  std::string m_library;
};

TEST_F(ConfigTest, EachSourceOverridesTheOnesBelowIt) {
  const std::string user = Path("xdg/velmora/velmora.toml");
  const std::string beside = Path("project/velmora.toml");
  const std::string given = Path("given.toml");
  // The columns go from the weakest source to the strongest. The last row leaves out the levels
  // between, so an option also wins directly over the user's file.
  const struct {
    bool m_user, m_beside, m_given, m_environment, m_option;
    const char* m_expected;  // the line's value and source
  } cases[] = {
      {false, false, false, false, false, "threads = \\d+  # default"},
      {true, false, false, false, false, "threads = 2  # .*/xdg/velmora/velmora.toml:2"},
      {true, true, false, false, false, "threads = 3  # .*/project/velmora.toml:1"},
      {true, true, true, false, false, "threads = 4  # .*/given.toml:3"},
      {false, false, true, true, false, "threads = 5  # environment VELMORA_THREADS"},
      {true, true, true, true, true, "threads = 6  # option --threads"},
      {true, false, false, false, true, "threads = 6  # option --threads"},
  };
  for (const auto& c : cases) {
    // Files of the case before would still count, so both go first; removing one that is not there
    // is no error.
    fs::remove(user);
    fs::remove(beside);
    if (c.m_user) WriteText(user, "pdb = true\nthreads = 2\n");
    if (c.m_beside) WriteText(beside, "threads = 3\n");
    // This file is written in every case but takes effect just when --config names it.
    WriteText(given, "# given with --config\n\nthreads = 4\n");
    std::string args = "config '" + m_library + "'";
    if (c.m_given) args += " --config '" + given + "'";
    if (c.m_option) args += " -j 6";
    const SCommandResult result = Run(args, c.m_environment ? "VELMORA_THREADS=5" : "");
    EXPECT_EQ(result.m_status, 0) << args << result.m_err;
    // The pattern has to match the whole line. Its ".*" stands for the path of the scratch folder,
    // and the default is left open as any number.
    EXPECT_TRUE(std::regex_match(ConfigLine(result, "threads"), std::regex(c.m_expected)))
        << args << "\n"
        << ConfigLine(result, "threads");
  }
}

TEST_F(ConfigTest, SettingsFromFilesAndTheEnvironmentReachTheCommands) {
  // The cache root from the file beside the library, platform from the
  // user's file, the list of read-only folders from a variable.
  WriteText(Path("project/velmora.toml"), "cache-root = '" + CacheRoot() + "'\n");
  WriteText(Path("xdg/velmora/velmora.toml"), "platform = \"Win64\"\n");
  // The second folder of the list, shared2, is not made; the run has to succeed without it.
  fs::create_directories(Path("shared1"));
  const SCommandResult result =
      Run("binarize '" + m_library + "' --json",
          "VELMORA_READ_CACHE='" + Path("shared1") + ":" + Path("shared2") + "'");
  ASSERT_EQ(result.m_status, 0) << result.m_err;
  // No cache option was given, so files in this folder show that cache-root came from the file
  // beside the library. The list must not be empty, or the loop over the names would check
  // nothing.
  const std::vector<std::string> files = CacheFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& name : files) EXPECT_NE(name.find("Win64"), std::string::npos) << name;
  const SCommandResult config =
      Run("config '" + m_library + "'",
          "VELMORA_READ_CACHE='" + Path("shared1") + ":" + Path("shared2") + "'");
  EXPECT_EQ(ConfigLine(config, "read-cache"), "read-cache = [\"" + Path("shared1") + "\", \"" +
                                                  Path("shared2") +
                                                  "\"]  # environment VELMORA_READ_CACHE");
  // A flag from the environment: caching off.
  const SCommandResult off = Run("binarize '" + m_library + "'", "VELMORA_NO_CACHE=1");
  EXPECT_EQ(off.m_status, 0) << off.m_err;
  EXPECT_NE(off.m_out.find("cache: off"), std::string::npos) << off.m_out;
}

TEST_F(ConfigTest, ListsComeWholeFromFilesAndVariables) {
  // An empty list in a file is no list; server URLs hold colons, so their
  // variable is split at blanks and commas instead.
  WriteText(Path("project/velmora.toml"), "read-cache = []\nmodule = []\n");
  // A comma followed by a blank separates two servers and leaves no empty entry between them. The
  // colons within each address stay.
  const SCommandResult config =
      Run("config '" + m_library + "'", "VELMORA_REMOTE='redis://a:7000, unix:///run/r.sock'");
  ASSERT_EQ(config.m_status, 0) << config.m_err;
  EXPECT_EQ(ConfigLine(config, "remote"),
            "remote = [\"redis://a:7000\", \"unix:///run/r.sock\"]  # environment VELMORA_REMOTE");
  // This checks the start of the line, so the value has to be an empty list while the source after
  // it is left open.
  EXPECT_EQ(ConfigLine(config, "read-cache").rfind("read-cache = []", 0), 0u)
      << ConfigLine(config, "read-cache");
}

TEST_F(ConfigTest, BadConfigurationNamesTheFileLineAndKey) {
  const std::string file = Path("given.toml");
  const struct {
    const char* m_text;
    const char* m_said;  // after "FILE:"
  } cases[] = {
      {"pdb = true\n\nthread = 4\n", "3: thread: unknown key (did you mean \"threads\"?)"},
      {"# threads\nthreads = 0\n",
       "2: threads: \"0\" is not allowed: the number of worker "
       "threads is a whole number from 1 to 1024"},
      {"pdb = \"yes\"\n", "1: pdb: the value must be true or false"},
      {"read-cache = [\"a\", 3]\n", "1: read-cache: the value must be a string or an array"},
      {"platform = \"Amiga\"\n", "1: platform: unknown platform \"Amiga\""},
      {"[cache]\nroot = \"x\"\n", "1: cache: unknown key"},
      {"threads = \n", "1: "},
  };
  for (const auto& c : cases) {
    WriteText(file, c.m_text);
    const SCommandResult result = Run("binarize '" + m_library + "' --config '" + file + "'");
    EXPECT_EQ(result.m_status, 2) << c.m_text;
    EXPECT_NE(result.m_err.find(file + ":" + c.m_said), std::string::npos) << c.m_text << "\n"
                                                                           << result.m_err;
    EXPECT_FALSE(fs::exists(CacheFolder()));
  }
  // The user's file is checked as well; a missing --config file is an error.
  WriteText(Path("xdg/velmora/velmora.toml"), "no-cache = 1\n");
  // The command names no library here and still reads the user's file, in which 1 is not accepted
  // for a flag.
  const SCommandResult user = Run("config");
  EXPECT_EQ(user.m_status, 2);
  EXPECT_NE(user.m_err.find(Path("xdg/velmora/velmora.toml") + ":1: no-cache:"), std::string::npos)
      << user.m_err;
  // The bad file has to go before the next steps: it would give status 2 by itself, hiding the
  // check for a missing --config file and failing the last one, which expects 0.
  fs::remove(Path("xdg/velmora/velmora.toml"));
  EXPECT_EQ(Run("config --config '" + Path("none.toml") + "'").m_status, 2);
  // A bad variable names itself, unless an option overrides it.
  const SCommandResult variable = Run("config", "VELMORA_PRIORITY=-1");
  EXPECT_EQ(variable.m_status, 2);
  EXPECT_NE(variable.m_err.find("VELMORA_PRIORITY: \"-1\" is not allowed"), std::string::npos)
      << variable.m_err;
  // The value rejected above does no harm here, because the option takes its place.
  EXPECT_EQ(Run("config --priority 1", "VELMORA_PRIORITY=-1").m_status, 0);
}

TEST_F(ConfigTest, VersionNamesEveryPart) {
  const SCommandResult result = Run("--version");
  EXPECT_EQ(result.m_status, 0) << result.m_err;
  // Numbers are left open after the leading 0, so an ordinary version step does not fail the test.
  for (const char* part : {"velmora 0.", "plug-in: 0.", "graph compiler: version ",
                           "back end: vm, version ", "built with: "}) {
    EXPECT_NE(result.m_out.find(part), std::string::npos) << part << "\n" << result.m_out;
  }
  EXPECT_EQ(result.m_out.find("cannot be loaded"), std::string::npos) << result.m_out;
}

TEST_F(ConfigTest, MistypedNamesGetTheNearestSuggested) {
  // The cases cover a subcommand, a subcommand of cache, and options. In "--cache-rot=x" the value
  // is attached, and the suggestion has to be found for the name before the equals sign.
  const struct {
    std::string m_args;
    const char* m_suggested;  // empty: no suggestion
  } cases[] = {
      {"binarise '" + m_library + "'", "did you mean \"binarize\"?"},
      {"cache stat", "did you mean \"stats\"?"},
      {"binarize '" + m_library + "' --thread 2", "did you mean \"--threads\"?"},
      {"binarize '" + m_library + "' --pbd", "did you mean \"--pdb\"?"},
      {"run '" + m_library + "' Scale --cache-rot=x", "did you mean \"--cache-root\"?"},
      {"frobnicate", ""},
  };
  for (const auto& c : cases) {
    const SCommandResult result = Run(c.m_args);
    EXPECT_EQ(result.m_status, 2) << c.m_args;
    if (*c.m_suggested != '\0') {
      EXPECT_NE(result.m_err.find(c.m_suggested), std::string::npos) << c.m_args << result.m_err;
    } else {
      // A name that is close to nothing is still an error with status 2, but no guess is offered.
      EXPECT_EQ(result.m_err.find("did you mean"), std::string::npos) << result.m_err;
    }
  }
}

TEST_F(ConfigTest, AThreadCountOutOfRangeSaysTheRange) {
  // The counts lie just outside both ends, below zero, and beyond 64 bits, as 2^64 is about 1.8 *
  // 10^19. Each has to end in the same message: "-3" is taken as the value of -j and not as an
  // option, and the last one must not wrap round into the range.
  for (const char* count : {"0", "-3", "1025", "99999999999999999999"}) {
    const SCommandResult result = Run("binarize '" + m_library + "' -j " + count);
    EXPECT_EQ(result.m_status, 2) << count;
    EXPECT_NE(result.m_err.find("a whole number from 1 to 1024"), std::string::npos)
        << count << result.m_err;
  }
}

}  // namespace
}  // namespace velmora_test
