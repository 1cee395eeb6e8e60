// Claims against duplicate compiles through a Redis server, end to end:
// processes on two cache roots that binarize one library at once compile
// each compound once between them, and the claim of a holder killed with
// SIGKILL expires, after which another process compiles the item.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "support/redis_test_server.h"

namespace velmora_test {
namespace {

using nlohmann::json;

class AppRemoteClaimsTest : public CAppTest {
 protected:
  // The arguments of `velmora binarize` on root ROOT with the server.
  std::string Binarize(const std::string& library, const std::string& root, const std::string& more,
                       int threads = 2) const {
    return "binarize '" + library + "' -j " + std::to_string(threads) + " --cache-root '" +
           Path(root) + "' --remote '" + m_server.UnixUrl() + "'" + more;
  }
  static std::string Command(const std::string& args) {
    return "'" + std::string(VELMORA_CLI_PATH) + "' " + args;
  }
  std::size_t FilesIn(const std::string& root) const {
    return testfiles::Files(Path(root + "/Velmora/binary")).size();
  }

  CRedisTestServer m_server;
};

TEST_F(AppRemoteClaimsTest, EightProcessesOnTwoRootsCompileEachCompoundOnce) {
  const std::string library = Path("library.json");
  EXPECT_TRUE(GenerateLibrary(library, 2000, 20, 5));
  std::vector<FILE*> runs;
  for (int process = 0; process < 8; ++process) {
    const std::string root = process < 4 ? "first" : "second";
    const std::string err = Path("err" + std::to_string(process) + ".txt");
    runs.push_back(
        popen((Command(Binarize(library, root, " --json")) + " 2>'" + err + "'").c_str(), "r"));
    ASSERT_NE(runs.back(), nullptr);
  }
  std::size_t compiled = 0;
  for (std::size_t process = 0; process < runs.size(); ++process) {
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, runs[process])) > 0;) {
      out.append(buffer, n);
    }
    const int status = pclose(runs[process]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << ReadText(Path("err" + std::to_string(process) + ".txt"));
    const json document = json::parse(out);
    EXPECT_EQ(document["summary"]["left"], 0);
    EXPECT_EQ(document["summary"]["failed"], 0);
    compiled += document["summary"]["compiled"].get<std::size_t>();
  }
  EXPECT_EQ(compiled, 2000u);
  EXPECT_EQ(FilesIn("first"), 2000u);
  EXPECT_EQ(FilesIn("second"), 2000u);
  EXPECT_TRUE(m_server.Keys("velmora:v1:claim:*").empty());
}

TEST_F(AppRemoteClaimsTest, AKilledHoldersClaimExpiresAndAnotherProcessCompilesTheItem) {
  const std::string library = Path("library.json");
  EXPECT_TRUE(GenerateLibrary(library, 2000, 20, 6));
  const std::string claimLife = " --remote-claim-life 1000";
  // The holder, killed while it compiles: its shell's pid is its own (exec).
  const std::string pidFile = Path("holder.pid");
  FILE* holder = popen(("echo $$ >'" + pidFile + "'; exec " +
                        Command(Binarize(library, "holder", claimLife, 1)) + " 2>/dev/null")
                           .c_str(),
                       "r");
  ASSERT_NE(holder, nullptr);
  char line[4096];
  for (int lines = 0; lines < 20 && std::fgets(line, sizeof line, holder) != nullptr;) ++lines;
  const pid_t pid = std::stoi(ReadText(pidFile));
  // Between a delivery and the next claim the holder holds none: stop it,
  // and kill it only while the server shows a claim of its.
  std::vector<std::string> stale;
  for (int attempt = 0; attempt < 2000 && stale.empty(); ++attempt) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    stale = m_server.Keys("velmora:v1:claim:*");
    if (stale.empty()) {
      ASSERT_EQ(kill(pid, SIGCONT), 0);
      usleep(2000);
    }
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  pclose(holder);
  ASSERT_FALSE(stale.empty()) << "the holder held no claim when it was killed";

  const SCommandResult other = Velmora(Binarize(library, "other", claimLife + " --json"));
  ASSERT_EQ(other.m_status, 0) << other.m_err;
  const json document = json::parse(other.m_out);
  EXPECT_EQ(document["summary"]["left"], 0);
  const std::set<std::string> compiled = ItemsFrom(document, "compilation");
  for (const std::string& key : stale) {
    const std::string name = key.substr(std::string("velmora:v1:claim:").size());
    EXPECT_TRUE(boost::filesystem::exists(Path("other/Velmora/binary/" + name + ".bin"))) << name;
  }
  EXPECT_GE(compiled.size(), stale.size());
  // What the other process claimed it released; a dead holder's claim whose
  // value it uploaded before it died is served without waiting, and stays
  // until it expires.
  for (const std::string& key : m_server.Keys("velmora:v1:claim:*")) {
    EXPECT_NE(std::find(stale.begin(), stale.end(), key), stale.end()) << key;
  }
}

}  // namespace
}  // namespace velmora_test
