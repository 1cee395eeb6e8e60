// Hostile input through the velmora command, on generated libraries: what a
// hostile library file does to a whole process, its worker threads included.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_test_support.h"

namespace velmora_test {
namespace {

class HostileCommandTest : public CAppTest {
 protected:
  // Writes a library of `compounds` compounds of the generator's `shape`.
  std::string Generate(const std::string& name, int compounds, const std::string& shape) const {
    const std::string path = Path(name);
    EXPECT_TRUE(GenerateLibrary(path, compounds, 10, 1, shape));
    return path;
  }

  // Runs `velmora ARGS --json` after the shell commands `limits`; its exit
  // status, and its report parsed (null when it is not JSON).
  int VelmoraLimited(const std::string& limits, const std::string& args,
                     nlohmann::json& report) const {
    const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
    const std::string command = limits + " && '" + VELMORA_CLI_PATH + "' " + args + " --json >'" +
                                out + "' 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    report = nlohmann::json::parse(ReadText(out), nullptr, false);
    if (report.is_discarded()) report = nullptr;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

// The generator's uid of compound `index`.
std::string CompoundUid(unsigned index) {
  char text[40];
  std::snprintf(text, sizeof text, "00000002-0000-4000-8000-%012X", index);
  return text;
}

TEST_F(HostileCommandTest, AChainOfAHundredThousandIsRefusedByNameOnOneMegabyteStacks) {
  // The head of the chain is refused, naming the compound where the chain
  // goes deeper than a program holds; the longest chain a program holds
  // compiles beside it on the other worker. Every thread has a 1 MB stack.
  const std::string library = Generate("chain.json", 100000, "chain");
  nlohmann::json report;
  const int status = VelmoraLimited(
      "ulimit -s 1024", "binarize '" + library + "' Compound99999 Compound65534 -j 2" + CacheArgs(),
      report);
  ASSERT_EQ(status, 1) << ReadText(Path("stderr.txt"));
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["items"].size(), 2u);
  // Not const: a missing member reads as null and fails the comparison.
  nlohmann::json& head = report["items"][0];
  EXPECT_EQ(head["name"], "Compound99999");
  EXPECT_EQ(head["status"], "failed");
  EXPECT_EQ(head["messages"][0]["text"],
            "compound '" + CompoundUid(34465) +
                "' node 'i': instance chain deeper than 65535 (from '" + CompoundUid(99999) + "')");
  nlohmann::json& longest = report["items"][1];
  EXPECT_EQ(longest["name"], "Compound65534");
  EXPECT_EQ(longest["status"], "up_to_date") << longest["messages"];
}

}  // namespace
}  // namespace velmora_test
