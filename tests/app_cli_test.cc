// The `velmora` command line itself: help on every subcommand, usage
// errors, the plug-in option and the pool's self-test.

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace velmora_test {
namespace {

class CliTest : public CAppTest {};

TEST_F(CliTest, EverySubcommandHasHelp) {
  const struct {
    const char* m_command;
    const char* m_option;
  } cases[] = {{"binarize", "--cache-root"},
               {"watch", "--threads"},
               {"run", "--watch"},
               {"inspect", "--json"},
               {"selftest", "--scenario"}};
  for (const auto& c : cases) {
    const SCommandResult result = Velmora(std::string(c.m_command) + " --help");
    EXPECT_EQ(result.m_status, 0) << c.m_command;
    EXPECT_NE(result.m_out.find(c.m_option), std::string::npos) << c.m_command << result.m_out;
  }
  EXPECT_EQ(Velmora("--help").m_status, 0);
}

// The options a --help output lists ("-j,--threads UINT ..." gives "-j"
// and "--threads"), without -h and --help.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  bool inOptions = false;
  const std::regex names("^  (-\\S+)"), name("[^,]+");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != ' ') inOptions = line == "Options:";
    std::smatch found;
    if (!inOptions || !std::regex_search(line, found, names)) continue;
    const std::string list = found[1];
    for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) {
      if (it->str() != "-h" && it->str() != "--help") options.insert(it->str());
    }
  }
  return options;
}

// The guide's sections by heading ("## binarize"), and the options each
// names in code: code spans and the lines of code blocks.
std::map<std::string, std::set<std::string>> GuideOptions(const std::string& guide) {
  std::map<std::string, std::set<std::string>> sections;
  std::string heading;
  bool inBlock = false;
  std::istringstream lines(guide);
  const std::regex span("`[^`]*`"), option("(^|[^\\w-])(--?[a-z][a-z0-9-]*)");
  const auto collect = [&](const std::string& code) {
    for (std::sregex_iterator o(code.begin(), code.end(), option), end; o != end; ++o) {
      sections[heading].insert((*o)[2]);
    }
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
    } else if (inBlock) {
      collect(line);
    } else {
      if (line.rfind("## ", 0) == 0) heading = line.substr(3);
      for (std::sregex_iterator s(line.begin(), line.end(), span), end; s != end; ++s) {
        collect(s->str());
      }
    }
  }
  return sections;
}

TEST_F(CliTest, TheGuideNamesEveryOptionOfEveryHelpAndNoOther) {
  const auto guide = GuideOptions(ReadText(VELMORA_CLI_GUIDE));
  // Each command's help against its section of the guide, and those that
  // the guide shares between commands.
  const struct {
    const char* m_command;
    const char* m_section;
    bool m_shared;  // also "Options shared by binarize, watch and run"
  } commands[] = {{"", "Options of every subcommand", false},
                  {"binarize", "binarize", true},
                  {"watch", "watch", true},
                  {"run", "run", true},
                  {"inspect", "inspect", false},
                  {"selftest", "selftest", false},
                  {"cache stats", "cache", false},
                  {"cache prune", "cache", false},
                  {"cache clear", "cache", false},
                  {"cache verify", "cache", false},
                  {"config", "config", true}};
  // -v given twice, and the help options every command has.
  std::set<std::string> everyOption = {"-vv", "-h", "--help"};
  for (const auto& c : commands) {
    const SCommandResult help = Velmora(std::string(c.m_command) + " --help");
    ASSERT_EQ(help.m_status, 0) << c.m_command;
    std::set<std::string> documented;
    for (const char* section :
         {c.m_section, c.m_shared ? "Options shared by binarize, watch and run" : ""}) {
      const auto found = guide.find(section);
      if (found != guide.end()) documented.insert(found->second.begin(), found->second.end());
    }
    for (const std::string& option : HelpOptions(help.m_out)) {
      EXPECT_TRUE(documented.count(option) == 1)
          << "velmora " << c.m_command << " " << option << " is not in the guide's \""
          << c.m_section << "\"";
      everyOption.insert(option);
    }
  }
  for (const auto& [section, options] : guide) {
    for (const std::string& option : options) {
      EXPECT_TRUE(everyOption.count(option) == 1)
          << "the guide's \"" << section << "\" names " << option << ", which no --help has";
    }
  }
}

TEST_F(CliTest, UsageErrorsExitWithStatusTwo) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  const std::vector<std::string> cases = {"",
                                          "compile",
                                          "binarize",
                                          "binarize '" + library + "' --threads 0",
                                          "selftest --scenario 10",
                                          "run '" + library + "'"};
  for (const std::string& args : cases) {
    EXPECT_EQ(Velmora(args).m_status, 2) << args;
  }
}

TEST_F(CliTest, APluginThatCannotBeLoadedIsNamed) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  const SCommandResult result =
      Velmora("binarize '" + library + "' --plugin '" + Path("nothing.so") + "'");
  EXPECT_EQ(result.m_status, 2);
  EXPECT_NE(result.m_err.find("cannot load the plug-in " + Path("nothing.so")), std::string::npos)
      << result.m_err;
}

TEST_F(CliTest, SelftestScenariosRunToTheEnd) {
  for (const char* scenario : {"3", "4"}) {
    const SCommandResult result = Velmora(std::string("selftest --scenario ") + scenario);
    EXPECT_EQ(result.m_status, 0) << result.m_err;
    EXPECT_NE(result.m_out.find(std::string("scenario ") + scenario + ": done"), std::string::npos)
        << result.m_out;
  }
}

TEST_F(CliTest, MessagesCanBeTurnedOff) {
  nlohmann::json library = ExampleLibrary();
  library["items"].push_back({{"id", "6F1C2A10-0000-4000-8000-0000000000EE"},
                              {"name", "Broken"},
                              {"kind", "compound"},
                              {"graph", {{"nodes", {{{"id", "q"}, {"op", "frobnicate"}}}}}}});
  const std::string path = WriteLibrary("broken.json", library);
  const SCommandResult with = Velmora("binarize '" + path + "' Broken" + CacheArgs());
  EXPECT_EQ(with.m_status, 1);
  EXPECT_NE(with.m_err.find("Broken: error:"), std::string::npos) << with.m_err;
  const SCommandResult without =
      Velmora("binarize '" + path + "' Broken --no-messages" + CacheArgs());
  EXPECT_EQ(without.m_status, 1);
  EXPECT_NE(without.m_out.find("Broken: failed"), std::string::npos) << without.m_out;
  EXPECT_EQ(without.m_err.find("Broken: error:"), std::string::npos) << without.m_err;
}

}  // namespace
}  // namespace velmora_test
