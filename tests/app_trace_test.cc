// How much `velmora` says on stderr (-q, -v, -vv, --log, VELMORA_LOG) and the
// trace of a binarize run (--trace): its tracks and one event per step.

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app_test_support.h"

namespace velmora_test {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

// Adds a generated library to the helpers of CAppTest. The tests run the command through those and
// judge it from outside, by exit status, JSON output, stderr text and the files it leaves.
class TraceTest : public CAppTest {
 protected:
  // A library of `compounds` generated compounds.
  std::string GeneratedLibrary(int compounds) const {
    // ASSERT macros need a function returning void, so a failed generation is only recorded here
    // and the path is returned all the same; the run that follows then fails as well.
    const std::string path = Path("generated.json");
    EXPECT_TRUE(GenerateLibrary(path, compounds, 5, 3));
    return path;
  }
};

TEST_F(TraceTest, ATraceHasOneCompileEventPerCompileOnTheWorkerTracks) {
  const std::string library = GeneratedLibrary(12);
  const std::string trace = Path("run.json");
  // With three workers the compiles can land on several tracks and in any order, so the checks
  // below compare sets of names and a track prefix, not a sequence.
  const json document =
      VelmoraJson("binarize '" + library + "' -j 3 --trace '" + trace + "'" + CacheArgs());
  std::set<std::string> compiled;
  for (const auto& item : document["items"]) {
    if (item["origin"] == "compilation") compiled.insert(item["name"].get<std::string>());
  }
  // Names are collected in a set, so 12 means that each compound was compiled and that no two
  // share a name. The later checks rely on both.
  ASSERT_EQ(compiled.size(), 12u);

  json events;
  ASSERT_NO_THROW(events = json::parse(ReadText(trace))["traceEvents"]);
  // Track names come from the metadata events (phase "M"). They are gathered in a pass of their
  // own, so an event may precede the naming of its track in the file.
  std::map<int, std::string> tracks;
  for (const auto& event : events) {
    if (event["ph"] == "M" && event["name"] == "thread_name") {
      tracks[event["tid"].get<int>()] = event["args"]["name"].get<std::string>();
    }
  }
  std::multiset<std::string> compiles;  // by item, from the worker tracks
  std::map<std::string, int> uiSteps;   // by category, from the UI and cache writer tracks
  for (const auto& event : events) {
    if (event["ph"] != "X") continue;
    EXPECT_GE(event["dur"].get<double>(), 0.0);
    // An unknown tid yields an empty name here, which then fails the track check below with a
    // readable message.
    const std::string& track = tracks[event["tid"].get<int>()];
    const std::string category = event["cat"];
    if (category == "compile") {
      EXPECT_EQ(track.rfind("worker ", 0), 0u) << track;
      compiles.insert(event["args"]["item"].get<std::string>());
    } else if (category == "cache save") {
      EXPECT_EQ(track, "cache writer");
      ++uiSteps[category];
    } else {
      EXPECT_EQ(track, "UI thread") << category;
      ++uiSteps[category];
    }
  }
  // The set comparison alone would miss a repeat: 13 events with one item twice still reduce to
  // the same 12 names. The size check after it catches that.
  EXPECT_EQ(std::set<std::string>(compiles.begin(), compiles.end()), compiled);
  EXPECT_EQ(compiles.size(), compiled.size());  // each once
  EXPECT_EQ(uiSteps["library load"], 1);
  EXPECT_EQ(uiSteps["plug-in load"], 1);
  for (const char* step : {"stamp", "cache lookup", "delivery", "cache save"}) {
    EXPECT_EQ(uiSteps[step], 12) << step;
  }

  // From the cache, no compile: the look-ups say hit.
  VelmoraJson("binarize '" + library + "' --trace '" + trace + "'" + CacheArgs());
  // The second run wrote to the same trace path, so what is parsed here must have replaced the
  // first trace, compile events included.
  int hits = 0;
  const json again = json::parse(ReadText(trace));
  for (const auto& event : again["traceEvents"]) {
    // Metadata events may carry no category, and the [] operator on a const json object must not
    // be given an absent key; value() supplies an empty string instead.
    EXPECT_NE(event.value("cat", ""), "compile");
    if (event.value("cat", "") == "cache lookup") {
      hits += event["args"]["detail"].get<std::string>().find(": hit") != std::string::npos;
    }
  }
  EXPECT_EQ(hits, 12);
}

TEST_F(TraceTest, ATraceThatCannotBeWrittenStopsTheRunFirstAndAFailedRunLeavesOne) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  const SCommandResult result = Velmora("binarize '" + library + "' --trace '" +
                                        Path("no/such/folder/run.json") + "'" + CacheArgs());
  EXPECT_EQ(result.m_status, 2);
  EXPECT_NE(result.m_err.find("--trace " + Path("no/such/folder/run.json")), std::string::npos)
      << result.m_err;
  // No cache folder shows that the run ended before it got as far as using the cache.
  EXPECT_FALSE(fs::exists(CacheFolder()));

  // A run that stops at an error leaves a whole trace of what it did.
  const std::string trace = Path("run.json");
  // The plug-in path names a file the test never creates, so the run ends with status 2 at a point
  // where the library load is already recorded. Parsing succeeds only if the JSON was completed on
  // the error path too.
  const SCommandResult failed = Velmora("binarize '" + library + "' --trace '" + trace +
                                        "' --plugin '" + Path("nothing.so") + "'" + CacheArgs());
  EXPECT_EQ(failed.m_status, 2);
  json events;
  ASSERT_NO_THROW(events = json::parse(ReadText(trace))["traceEvents"]) << ReadText(trace);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& event) {
    return event.value("cat", "") == "library load";
  }));
}

TEST_F(TraceTest, DebugShowsEachTierTriedWithItsTime) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // The second tier exists but stays empty, so its look-up is a miss and the compile is reached.
  fs::create_directories(Path("shared"));
  const std::string args =
      "binarize '" + library + "' Scale --read-cache '" + Path("shared") + "'" + CacheArgs();
  for (const std::string& how : {std::string(" -vv"), std::string(" --log debug")}) {
    // The previous round's compile filled the cache; without this removal the second round would
    // find a hit and log no compile.
    fs::remove_all(CacheRoot());
    const SCommandResult result = Velmora(args + how);
    EXPECT_EQ(result.m_status, 0) << result.m_err;
    for (const std::string& tier : {CacheFolder(), Path("shared")}) {
      EXPECT_TRUE(std::regex_search(
          result.m_err,
          std::regex("velmora: debug: Scale: cache lookup " + tier + ": miss \\([0-9.]+ ms\\)")))
          << how << "\n"
          << result.m_err;
    }
    EXPECT_TRUE(std::regex_search(result.m_err,
                                  std::regex("velmora: debug: Scale: compile valid \\([0-9.]+ ms")))
        << result.m_err;
  }
  // The cache is deliberately kept from the last round, so the first tier now answers with a hit,
  // and the debug lines come from the variable alone.
  const SCommandResult fromVariable = Velmora(args, "VELMORA_LOG=debug");
  EXPECT_NE(fromVariable.m_err.find("Scale: cache lookup " + CacheFolder() + ": hit"),
            std::string::npos)
      << fromVariable.m_err;
}

TEST_F(TraceTest, LevelsChooseWhatStderrShows) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // A plain file in place of the cache root gives every run below something to warn about while it
  // still ends with status 0.
  WriteText(Path("root"), "a file where the cache root should be");
  const std::string args = "binarize '" + library + "' --cache-root '" + Path("root") + "'";
  // Each row gives the option, the environment and which levels must appear. The levels nest:
  // debug output brings info and warnings with it, and -q silences all three.
  const struct {
    const char* m_how;
    const char* m_environment;
    bool m_warning, m_info, m_debug;
  } cases[] = {
      {"", "", true, false, false},
      {" -q", "", false, false, false},
      {" -v", "", true, true, false},
      {" -vv", "", true, true, true},
      {"", "VELMORA_LOG=info", true, true, false},
      {" -q", "VELMORA_LOG=debug", false, false, false},  // the option wins
  };
  for (const auto& c : cases) {
    const SCommandResult result = Velmora(args + c.m_how, c.m_environment);
    EXPECT_EQ(result.m_status, 0) << c.m_how << result.m_err;
    const std::string context = std::string(c.m_how) + " " + c.m_environment + "\n" + result.m_err;
    EXPECT_EQ(result.m_err.find("velmora: warning: ") != std::string::npos, c.m_warning) << context;
    EXPECT_EQ(result.m_err.find("velmora: info: library load") != std::string::npos, c.m_info)
        << context;
    EXPECT_EQ(result.m_err.find("velmora: debug: ") != std::string::npos, c.m_debug) << context;
  }
  // An unknown level name ends the run with status 2; it does not fall back to a default level.
  EXPECT_EQ(Velmora(args, "VELMORA_LOG=loud").m_status, 2);
}

}  // namespace
}  // namespace velmora_test
