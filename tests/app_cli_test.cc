// The `velmora` command line itself: help on every subcommand, usage
// errors, the plug-in option and the pool's self-test.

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

TEST_F(CliTest, AModuleThatCannotBeUsedIsRefusedWithTheReason) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  WriteText(Path("text.so"), "not a library");
  const struct {
    std::string m_module;
    std::string m_error;
  } cases[] = {
      {Path("nothing.so"), "cannot load the module " + Path("nothing.so") + ": No such file"},
      {Path("text.so"), "cannot load the module " + Path("text.so")},
      {VELMORA_NOT_A_MODULE, "is not a velmora module (it has no velmoraModuleRegister)"},
      {VELMORA_MODULE_WITHOUT_VERSION, "was built for another SDK version (it does not say which)"},
      {VELMORA_MODULE_NEXT_SDK, "; rebuild it against the velmora SDK "},
  };
  for (const auto& c : cases) {
    for (const char* command : {"binarize '", "watch '"}) {
      const SCommandResult result =
          Velmora(command + library + "' --module '" + c.m_module + "'" + CacheArgs());
      EXPECT_EQ(result.m_status, 2) << c.m_module;
      EXPECT_NE(result.m_err.find(c.m_error), std::string::npos) << result.m_err;
    }
  }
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
