// `velmora` with a remote cache tier, against a Redis server of the test's
// own: two cache roots ("two machines") share their compiles through one
// server, a damaged value is recompiled and mended, every run succeeds with
// one warning when the server is not there, stops answering, is full or is
// killed during the run, and the password shows in no output.

#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app_test_support.h"
#include "support/redis_test_server.h"

namespace velmora_test {
namespace {

using nlohmann::json;

class AppRemoteTest : public CAppTest {
 protected:
  std::string Generate(int compounds) const {
    const std::string path = Path("generated.json");
    EXPECT_TRUE(GenerateLibrary(path, compounds, 20, 11));
    return path;
  }
  // `binarize LIBRARY` on the cache root ROOT (in the scratch folder) with
  // the server, two workers and short timeouts.
  std::string Binarize(const std::string& library, const std::string& root,
                       const std::string& more = "") const {
    return "binarize '" + library + "' -j 2 --cache-root '" + Path(root) + "' --remote '" +
           m_server.UnixUrl() + "' --remote-timeout 300" + more;
  }
  static std::uint64_t Remote(const json& document, const char* counter) {
    return document["cache"]["counters"]["remote"][counter].get<std::uint64_t>();
  }
  static std::size_t Compiled(const json& document) {
    return document["summary"]["compiled"].get<std::size_t>();
  }

  CRedisTestServer m_server;
};

TEST_F(AppRemoteTest, ASecondCacheRootGetsEveryCompileFromTheServer) {
  const std::string generated = Generate(120);
  for (const std::string& library : {std::string(VELMORA_EXAMPLE_LIBRARY), generated}) {
    const json first = VelmoraJson(Binarize(library, "first"));
    const std::size_t items = first["items"].size();
    EXPECT_EQ(Compiled(first), items);
    EXPECT_EQ(Remote(first, "uploads"), items);

    const json second = VelmoraJson(Binarize(library, "second"));
    EXPECT_EQ(Compiled(second), 0u) << second["summary"];
    EXPECT_EQ(ItemsFrom(second, "cache").size(), items);
    EXPECT_EQ(Remote(second, "hits"), items);
    EXPECT_EQ(Remote(second, "uploads"), 0u);
    EXPECT_TRUE(second["cache"]["remote"]["warnings"].empty());
  }
  // What came from the server is in the second root's folder now, and its
  // counters add up there.
  const json third = VelmoraJson(Binarize(generated, "second"));
  EXPECT_EQ(Remote(third, "hits"), 0u);
  EXPECT_EQ(third["cache"]["counters"]["hits"], 120);
  const SCommandResult stats = Velmora("cache stats --json --cache-root '" + Path("second") + "'");
  ASSERT_EQ(stats.m_status, 0) << stats.m_err;
  EXPECT_EQ(json::parse(stats.m_out)["counters"]["remote"]["hits"], 122) << stats.m_out;
}

TEST_F(AppRemoteTest, AValueChangedInTheServerIsRecompiledAndOverwritten) {
  const std::string library = VELMORA_EXAMPLE_LIBRARY;
  VelmoraJson(Binarize(library, "first"));
  const std::vector<std::string> keys = m_server.Keys("velmora:v1:COMPOUND_Scale_*");
  ASSERT_EQ(keys.size(), 1u);
  const std::string good = m_server.Command({"GET", keys[0]});
  EXPECT_EQ(m_server.Command({"SETRANGE", keys[0], "30", "#"}), std::to_string(good.size()));

  const json second = VelmoraJson(Binarize(library, "second"));
  EXPECT_EQ(ItemsFrom(second, "compilation"), std::set<std::string>{"Scale"});
  EXPECT_EQ(Remote(second, "damaged"), 1u);
  EXPECT_EQ(m_server.Command({"GET", keys[0]}), good);
  EXPECT_EQ(Compiled(VelmoraJson(Binarize(library, "third"))), 0u);
}

// What the server gave is explained like a compile of this root: after an
// edit, --explain names the edited value item beside the compound it
// recompiles, from the record the second root made of the server's value.
TEST_F(AppRemoteTest, AValueFromTheServerExplainsTheNextEdit) {
  nlohmann::json edited = ExampleLibrary();
  const std::string library = WriteLibrary("small.json", edited);
  VelmoraJson(Binarize(library, "first"));
  ASSERT_EQ(Remote(VelmoraJson(Binarize(library, "second")), "hits"), 2u);
  for (auto& item : edited["items"]) {
    if (item["name"] == "Offset")
      item["value"]["number"] = item["value"]["number"].get<double>() + 1;
  }
  WriteLibrary("small.json", edited);
  const SCommandResult text = Velmora(Binarize(library, "second", " --explain"));
  ASSERT_EQ(text.m_status, 0) << text.m_err;
  EXPECT_NE(text.m_out.find("ClampedScale: compiled ("), std::string::npos) << text.m_out;
  EXPECT_NE(text.m_out.find("changed since its cached file was written: Offset ["),
            std::string::npos)
      << text.m_out;
}

// Runs binarize on a fresh root with the server in some bad state: the run
// succeeds, every item compiled, with one warning; each worker (and the
// upload thread) meets the failure at most once before the server is left
// alone.
struct SFailOpenCase {
  const char* m_name;
  const char* m_warning;
};

class AppRemoteFailOpenTest : public AppRemoteTest,
                              public ::testing::WithParamInterface<SFailOpenCase> {};

TEST_P(AppRemoteFailOpenTest, TheRunSucceedsLocallyWithOneWarning) {
  const std::string name = GetParam().m_name;
  const std::string library = Generate(60);
  redisContext* sleeper = nullptr;
  if (name == "not running") m_server.Stop();
  if (name == "full") {
    m_server.Command({"CONFIG", "SET", "maxmemory-policy", "noeviction"});
    m_server.Command({"CONFIG", "SET", "maxmemory", "1"});
  }
  if (name == "paused") {
    // Sent, not waited for: the server sleeps while the run starts.
    sleeper = redisConnectUnix(m_server.SocketPath().c_str());
    redisAppendCommand(sleeper, "DEBUG SLEEP 2");
    int done = 0;
    while (!done) redisBufferWrite(sleeper, &done);
  }
  const SCommandResult result = Velmora(Binarize(library, "root", " --json"));
  if (sleeper != nullptr) redisFree(sleeper);
  ASSERT_EQ(result.m_status, 0) << result.m_err;
  EXPECT_EQ(CountOccurrences(result.m_err, "warning: remote cache"), 1) << result.m_err;
  EXPECT_NE(result.m_err.find(GetParam().m_warning), std::string::npos) << result.m_err;
  const json document = json::parse(result.m_out);
  EXPECT_EQ(Compiled(document), 60u);
  EXPECT_EQ(document["cache"]["remote"]["warnings"].size(), 1u);
  EXPECT_GE(Remote(document, "errors") + Remote(document, "timeouts"), 1u);
  EXPECT_LE(Remote(document, "errors") + Remote(document, "timeouts"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Server, AppRemoteFailOpenTest,
                         ::testing::Values(SFailOpenCase{"not running", "connection refused"},
                                           SFailOpenCase{"paused", "timed out"},
                                           SFailOpenCase{"full", "OOM"}),
                         [](const ::testing::TestParamInfo<SFailOpenCase>& info) {
                           std::string name = info.param.m_name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

TEST_F(AppRemoteTest, AServerKilledDuringTheRunLeavesTheRunToTheLocalTiers) {
  const std::string library = Generate(400);
  const std::string command = "'" + std::string(VELMORA_CLI_PATH) + "' " +
                              Binarize(library, "cache") + " 2>'" + Path("stderr.txt") + "'";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[4096];
  int lines = 0;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    if (++lines == 5) m_server.Stop(SIGKILL);
  }
  const int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = ReadText(Path("stderr.txt"));
  EXPECT_EQ(CountOccurrences(err, "warning: remote cache"), 1) << err;
  EXPECT_EQ(CacheFiles().size(), 400u);
}

TEST_F(AppRemoteTest, ThePasswordShowsInNoOutput) {
  CRedisTestServer guarded({"--requirepass", "Zq8-secret-word"});
  const std::string library = VELMORA_EXAMPLE_LIBRARY;
  const std::string remote = " --remote '" + guarded.UnixUrl() + "'";
  // Each run on a root of its own, so that each asks the server.
  const auto binarize = [&](const std::string& root) {
    return "binarize '" + library + "' --cache-root '" + Path(root) + "'";
  };
  WriteText(Path("password"), "Zq8-secret-word\n");
  const struct {
    std::string m_args;
    std::string m_environment;
    int m_status;
    bool m_uploads;  // the password was right
  } runs[] = {
      {binarize("a") + remote + " --json", "VELMORA_REMOTE_PASSWORD=Zq8-secret-word", 0, true},
      {binarize("b") + remote + " --remote-password-file '" + Path("password") + "' --json", "", 0,
       true},
      {binarize("c") + remote, "VELMORA_REMOTE_PASSWORD=Zq8-secret-wrong", 0, false},
      {binarize("d") + remote, "", 0, false},
      {binarize("e") + " --remote 'redis://:Zq8-secret-word@localhost'", "", 2, false},
      {binarize("f") + remote + " --remote-password-file '" + Path("none") + "'", "", 2, false},
  };
  for (const auto& run : runs) {
    const SCommandResult result = Velmora(run.m_args, run.m_environment);
    EXPECT_EQ(result.m_status, run.m_status) << run.m_args << "\n" << result.m_err;
    EXPECT_EQ(result.m_out.find("Zq8-secret"), std::string::npos) << result.m_out;
    EXPECT_EQ(result.m_err.find("Zq8-secret"), std::string::npos) << result.m_err;
    if (run.m_uploads) {
      EXPECT_EQ(json::parse(result.m_out)["cache"]["remote"]["warnings"].size(), 0u);
    } else if (run.m_status == 0) {
      EXPECT_NE(result.m_err.find("warning: remote cache"), std::string::npos) << result.m_err;
    }
  }
  EXPECT_EQ(guarded.Keys("velmora:v1:*").size(), 2u);
  // Refused settings made no cache folder.
  EXPECT_FALSE(boost::filesystem::exists(Path("e")));
  EXPECT_FALSE(boost::filesystem::exists(Path("f")));
}

TEST_F(AppRemoteTest, TheEnvironmentNamesATcpServerAndItsDatabase) {
  CRedisTestServer tcp({}, true);
  const SCommandResult result =
      Velmora("binarize '" + std::string(VELMORA_EXAMPLE_LIBRARY) + "'" + CacheArgs(),
              "VELMORA_REMOTE='" + tcp.TcpUrl(3) + "'");
  ASSERT_EQ(result.m_status, 0) << result.m_err;
  EXPECT_NE(result.m_out.find("remote " + tcp.TcpUrl(3) + ": 0 hits"), std::string::npos)
      << result.m_out;
  EXPECT_EQ(tcp.Command({"SELECT", "3"}), "OK");
  EXPECT_EQ(tcp.Keys("velmora:v1:*").size(), 2u);
}

}  // namespace
}  // namespace velmora_test
