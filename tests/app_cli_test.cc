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

// Starts the command with given arguments and judges it by what a caller sees: exit status, stdout
// and stderr. Status 2 stands for arguments or input that cannot be used, status 1 for a run whose
// item failed. Output is matched by a characteristic part, so the wording around it can change.
// One test reads options out of the help texts and out of the guide with two small parsers,
// HelpOptions and GuideOptions, and compares the two sets in both directions.
class CliTest : public CAppTest {};

// The example library and a compound "Broken" whose compile fails.
nlohmann::json BrokenLibrary() {
  nlohmann::json library = ExampleLibrary();
  // The extra braces around the node make "nodes" an array of one object. The library still loads:
  // the unknown op shows up when the item is compiled, which gives status 1 and not the 2 of bad
  // input.
  library["items"].push_back({{"id", "6F1C2A10-0000-4000-8000-0000000000EE"},
                              {"name", "Broken"},
                              {"kind", "compound"},
                              {"graph", {{"nodes", {{{"id", "q"}, {"op", "frobnicate"}}}}}}});
  return library;
}

TEST_F(CliTest, EverySubcommandHasHelp) {
  const struct {
    const char* m_command;
    // An option of that subcommand, as a sign that the help printed is its own and not the general
    // one.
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
  // The first pattern wants two blanks and then a dash, so description lines indented further do
  // not match. From "  -j,--threads UINT" it takes "-j,--threads", which the second pattern splits
  // at the comma.
  const std::regex names("^  (-\\S+)"), name("[^,]+");
  for (std::string line; std::getline(lines, line);) {
    // A line that is empty or not indented ends the section, unless it reads "Options:", which
    // opens it. Indented lines leave the state as it is.
    if (line.empty() || line[0] != ' ') inOptions = line == "Options:";
    std::smatch found;
    if (!inOptions || !std::regex_search(line, found, names)) continue;
    // The copy has to outlive the loop, because the iterators point into the string they search.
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
  // An option counts when the character before it is neither a word character nor a dash, so the
  // "-latest" in "keep-latest" is not taken for one. A lower-case letter must follow the dashes,
  // which leaves out negative numbers. In "-j,--threads" both are found, as the comma is free to
  // stand before the second.
  const std::regex span("`[^`]*`"), option("(^|[^\\w-])(--?[a-z][a-z0-9-]*)");
  const auto collect = [&](const std::string& code) {
    // Another program's command line names that program's options.
    if (code.rfind("`cmake ", 0) == 0 || code.rfind("cmake ", 0) == 0) return;
    for (std::sregex_iterator o(code.begin(), code.end(), option), end; o != end; ++o) {
      // Group 2 leaves out the character before the option. A section enters the map with its
      // first option, so a section that names none is absent.
      sections[heading].insert((*o)[2]);
    }
  };
  for (std::string line; std::getline(lines, line);) {
    // A fence line switches the state and is not searched itself. Within a block a line that
    // starts with "## " is code and does not change the heading.
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
    } else if (inBlock) {
      collect(line);
    } else {
      // The heading is set before its line is searched, so an option named in a heading belongs to
      // the section it opens.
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
    // A command without its help would leave everyOption short, and the check after the loop would
    // then blame the guide; so the test stops here.
    ASSERT_EQ(help.m_status, 0) << c.m_command;
    std::set<std::string> documented;
    for (const char* section :
         {c.m_section, c.m_shared ? "Options shared by binarize, watch and run" : ""}) {
      // The map is const and may lack the section, so operator[] is no choice here.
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
  // The other direction finds an option that the guide still names although no command has it. It
  // has to wait until everyOption holds the options of all the commands above.
  for (const auto& [section, options] : guide) {
    for (const std::string& option : options) {
      EXPECT_TRUE(everyOption.count(option) == 1)
          << "the guide's \"" << section << "\" names " << option << ", which no --help has";
    }
  }
}

TEST_F(CliTest, UsageErrorsExitWithStatusTwo) {
  // The library is a real one, so the cases that name it fail for their arguments: a thread count
  // of 0, or run without an item.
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
  // The library is good, so status 2 comes from the plug-in, and the message repeats its path as
  // given.
  EXPECT_EQ(result.m_status, 2);
  EXPECT_NE(result.m_err.find("cannot load the plug-in " + Path("nothing.so")), std::string::npos)
      << result.m_err;
}

TEST_F(CliTest, AModuleThatCannotBeUsedIsRefusedWithTheReason) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // This file exists but fails by its content, unlike nothing.so, which is not there at all.
  WriteText(Path("text.so"), "not a library");
  // The last case closes the quote within m_module and opens a new one, so the command line built
  // below names one path in two --module options.
  const struct {
    std::string m_module;
    std::string m_error;
  } cases[] = {
      {Path("nothing.so"), "cannot load the module " + Path("nothing.so") + ": No such file"},
      {Path("text.so"), "cannot load the module " + Path("text.so")},
      {VELMORA_NOT_A_MODULE, "is not a velmora module (it has no velmoraModuleRegister)"},
      {VELMORA_MODULE_WITHOUT_VERSION, "was built for another SDK version (it does not say which)"},
      {VELMORA_MODULE_NEXT_SDK, "; rebuild it against the velmora SDK "},
      {VELMORA_MODULE_REFUSING, "could not register its kinds of item"},
      {std::string(VELMORA_MODULE_CURRENT_SDK) + "' --module '" + VELMORA_MODULE_CURRENT_SDK,
       "is given twice"},
  };
  // One of this SDK that registers nothing leaves the compounds as they are.
  EXPECT_EQ(
      Velmora("binarize '" + library + "' --module '" VELMORA_MODULE_CURRENT_SDK "'" + CacheArgs())
          .m_status,
      0);
  for (const auto& c : cases) {
    // The watch command has to refuse the module before it starts to watch; otherwise the call
    // would not return.
    for (const char* command : {"binarize '", "watch '"}) {
      const SCommandResult result =
          Velmora(command + library + "' --module '" + c.m_module + "'" + CacheArgs());
      EXPECT_EQ(result.m_status, 2) << c.m_module;
      EXPECT_NE(result.m_err.find(c.m_error), std::string::npos) << result.m_err;
    }
  }
}

TEST_F(CliTest, WithJsonAnErrorIsAlsoADocumentOnStdout) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // The text breaks off after the colon, so the arguments are fine and the error is one of input.
  WriteText(Path("bad.json"), "{\"library\": ");
  const std::string brokenLibrary = WriteLibrary("broken.json", BrokenLibrary());
  // Errors of kind "usage" and "input" end in status 2 and "failed" in 1. The run case gets as far
  // as compiling its item, hence the different status.
  const struct {
    std::string m_args;
    const char* m_kind;
    int m_status;
    std::string m_message;  // a part of it
  } cases[] = {
      {"binarize --json", "usage", 2, "LIBRARY is required"},
      {"binarize '" + library + "' --json --threads 0", "usage", 2, "--threads"},
      {"binarize '" + Path("bad.json") + "' --json", "input", 2, Path("bad.json")},
      {"binarize '" + library + "' Nothing --json", "input", 2, "no item \"Nothing\""},
      {"watch '" + library + "' --json --module '" + Path("none.so") + "'", "input", 2,
       "cannot load the module"},
      {"run '" + brokenLibrary + "' Broken --json", "failed", 1, "Broken could not be binarized"},
  };
  for (const auto& c : cases) {
    const SCommandResult result = Velmora(c.m_args + CacheArgs());
    EXPECT_EQ(result.m_status, c.m_status) << c.m_args;
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(result.m_out);
    } catch (const nlohmann::json::exception& e) {
      ADD_FAILURE() << c.m_args << ": not JSON: " << e.what() << "\n" << result.m_out;
      // The checks below need a parsed document, so this case ends here and the next one still
      // runs.
      continue;
    }
    EXPECT_EQ(document["schema_version"], 1) << c.m_args;
    // The document repeats the exit status of the process, so the two have to agree.
    EXPECT_EQ(document["exit_status"], c.m_status) << c.m_args;
    EXPECT_EQ(document["error"]["kind"], c.m_kind) << c.m_args;
    EXPECT_NE(document["error"]["message"].get<std::string>().find(c.m_message), std::string::npos)
        << c.m_args << ": " << document;
    EXPECT_FALSE(result.m_err.empty()) << c.m_args;  // still said on stderr
  }
}

TEST_F(CliTest, EveryJsonDocumentHasItsSchemaVersion) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // A file must exist for inspect, and front() of an empty list is undefined, so a failed run ends
  // the test here.
  ASSERT_EQ(Velmora("binarize '" + library + "'" + CacheArgs()).m_status, 0);
  const std::string file = CacheFolder() + "/" + CacheFiles().front();
  for (const std::string& args :
       {"binarize '" + library + "'" + CacheArgs(), "run '" + library + "' Scale x=1" + CacheArgs(),
        "inspect '" + file + "'", "cache stats" + CacheArgs(), "cache verify" + CacheArgs()}) {
    EXPECT_EQ(VelmoraJson(args)["schema_version"], 1) << args;
  }
}

TEST_F(CliTest, SelftestScenariosRunToTheEnd) {
  // These are strings because the number goes both into the argument and into the expected text,
  // as in "scenario 3: done".
  for (const char* scenario : {"3", "4"}) {
    const SCommandResult result = Velmora(std::string("selftest --scenario ") + scenario);
    EXPECT_EQ(result.m_status, 0) << result.m_err;
    EXPECT_NE(result.m_out.find(std::string("scenario ") + scenario + ": done"), std::string::npos)
        << result.m_out;
  }
}

TEST_F(CliTest, MessagesCanBeTurnedOff) {
  const std::string path = WriteLibrary("broken.json", BrokenLibrary());
  const SCommandResult with = Velmora("binarize '" + path + "' Broken" + CacheArgs());
  EXPECT_EQ(with.m_status, 1);
  EXPECT_NE(with.m_err.find("Broken: error:"), std::string::npos) << with.m_err;
  // The same item in the same cache folder fails again with status 1. The option takes the item's
  // error off stderr, while the result on stdout stays.
  const SCommandResult without =
      Velmora("binarize '" + path + "' Broken --no-messages" + CacheArgs());
  EXPECT_EQ(without.m_status, 1);
  EXPECT_NE(without.m_out.find("Broken: failed"), std::string::npos) << without.m_out;
  EXPECT_EQ(without.m_err.find("Broken: error:"), std::string::npos) << without.m_err;
}

}  // namespace
}  // namespace velmora_test
