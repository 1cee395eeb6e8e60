// `velmora watch` as a user would: it serves every compound, follows edits
// of the file by recompiling exactly the compounds whose closure changed,
// survives a file that is not valid for a moment, and ends cleanly on Ctrl-C:
// with status 0 once everything is served, 130 while work is pending.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "app_watch_process.h"

namespace velmora_test {
namespace {

std::vector<std::string> Compiled(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines) {
    const auto at = line.find(": up to date (compiled)");
    if (at != std::string::npos) names.push_back(line.substr(0, at));
  }
  return names;
}

class WatchTest : public CAppTest {
 protected:
  // Rewrites the library file as a whole (a new file renamed over it, as
  // editors do), with Offset and Gain set.
  void Edit(double gain, double offset) {
    nlohmann::json library = ExampleLibrary();
    SetValue(library, "Gain", gain);
    SetValue(library, "Offset", offset);
    WriteText(Path("next.json"), library.dump(2));
    ASSERT_EQ(std::rename(Path("next.json").c_str(), m_library.c_str()), 0);
  }
  std::string m_library;
};

TEST_F(WatchTest, EditsRecompileExactlyTheDependentCompounds) {
  m_library = WriteLibrary("small.json", ExampleLibrary());
  CWatchProcess watch({"watch", m_library, "--cache-root", CacheRoot()});
  bool found = false;
  auto lines = watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(Compiled(lines).size(), 2u);

  // Offset is read by ClampedScale only.
  Edit(2.5, -4.0);
  lines = watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(Compiled(lines), std::vector<std::string>{"ClampedScale"});
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "reloaded " + m_library + ": 1 edit: Offset edited"),
      lines.end());

  // Gain is in both closures (ClampedScale instances Scale).
  Edit(7.0, -4.0);
  lines = watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);
  auto compiled = Compiled(lines);
  std::sort(compiled.begin(), compiled.end());
  EXPECT_EQ(compiled, (std::vector<std::string>{"ClampedScale", "Scale"}));

  // Back to a state seen before: served from the cache, nothing compiled.
  Edit(2.5, -4.0);
  lines = watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);
  EXPECT_TRUE(Compiled(lines).empty());

  EXPECT_EQ(watch.Interrupt(), 0);
}

TEST_F(WatchTest, AFileThatIsNotValidForAMomentKeepsThePreviousState) {
  m_library = WriteLibrary("small.json", ExampleLibrary());
  CWatchProcess watch({"watch", m_library, "--cache-root", CacheRoot()});
  bool found = false;
  watch.ReadUntil("ready:", found);
  ASSERT_TRUE(found);
  WriteText(Path("next.json"), "{\"library\": ");
  ASSERT_EQ(std::rename(Path("next.json").c_str(), m_library.c_str()), 0);
  Edit(2.5, 1.0);
  const auto lines = watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(Compiled(lines), std::vector<std::string>{"ClampedScale"});
  EXPECT_EQ(watch.Interrupt(), 0);
}

TEST_F(WatchTest, CompoundsThatComeAndGoGainAndLoseTheirHandles) {
  m_library = WriteLibrary("small.json", ExampleLibrary());
  CWatchProcess watch({"watch", m_library, "--cache-root", CacheRoot()});
  bool found = false;
  watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);

  // Without Scale, ClampedScale (which instances it) fails; Scale itself is
  // no longer watched.
  nlohmann::json without = ExampleLibrary();
  auto& items = without["items"];
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const nlohmann::json& item) { return item["name"] == "Scale"; }),
              items.end());
  WriteText(Path("next.json"), without.dump());
  ASSERT_EQ(std::rename(Path("next.json").c_str(), m_library.c_str()), 0);
  auto lines = watch.ReadUntil("ready: 0 up to date, 1 failed", found);
  ASSERT_TRUE(found);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scale: removed"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ClampedScale: failed (compiled)"), lines.end());

  // Back again: Scale is watched anew and both are up to date, from the cache.
  Edit(2.5, -1.0);
  lines = watch.ReadUntil("ready: 2 up to date, 0 failed", found);
  ASSERT_TRUE(found);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scale: added"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scale: up to date (from cache)"), lines.end());
  EXPECT_EQ(watch.Interrupt(), 0);
}

TEST_F(WatchTest, JsonLinesFollowAnEditorSaveAndATruncateAndWrite) {
  m_library = WriteLibrary("small.json", ExampleLibrary());
  CWatchProcess watch({"watch", m_library, "--cache-root", CacheRoot(), "--json"});
  bool found = false;
  auto events = watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "watching");
  for (const auto& event : events) {
    EXPECT_EQ(event["schema_version"], 1) << event;
    EXPECT_TRUE(event["time"].is_string()) << event;
    EXPECT_TRUE(event["items"].is_array()) << event;
  }
  EXPECT_EQ(CompiledEvents(events), (std::vector<std::string>{"ClampedScale", "Scale"}));

  const struct {
    const char* m_how;
    double m_offset;
    bool m_rename;  // a new file renamed over it; else truncated and written in place
  } edits[] = {{"editor save", -4.0, true}, {"truncate and write", 3.0, false}};
  for (const auto& edit : edits) {
    nlohmann::json library = ExampleLibrary();
    SetValue(library, "Offset", edit.m_offset);
    if (edit.m_rename) {
      WriteText(Path("small.json.tmp"), library.dump(2));
      ASSERT_EQ(std::rename(Path("small.json.tmp").c_str(), m_library.c_str()), 0);
    } else {
      WriteText(m_library, library.dump(2));
    }
    events = watch.ReadEventsUntil("ready", found);
    ASSERT_TRUE(found) << edit.m_how;
    const auto reloaded = std::find_if(events.begin(), events.end(), [](const nlohmann::json& e) {
      return e["event"] == "reloaded";
    });
    ASSERT_NE(reloaded, events.end()) << edit.m_how;
    EXPECT_EQ(
        (*reloaded)["items"],
        nlohmann::json::parse(R"([{"name": "Offset", "id": "6F1C2A10-0000-4000-8000-000000000002",
                                         "change": "edited"}])"))
        << edit.m_how;
    // What it caused comes after it.
    EXPECT_TRUE(std::none_of(events.begin(), reloaded, [](const nlohmann::json& e) {
      return e["event"] == "status";
    })) << edit.m_how;
    EXPECT_EQ(CompiledEvents(std::vector<nlohmann::json>(reloaded, events.end())),
              std::vector<std::string>{"ClampedScale"})
        << edit.m_how;
  }
  EXPECT_EQ(watch.Interrupt(), 0);
  events = watch.ReadEventsUntil("stopped", found);
  EXPECT_TRUE(found);
}

// How an edit reaches the library file.
enum class ESave {
  eRename,             // a new file renamed over it (editors)
  eTruncateAndWrite,   // rewritten in place
  eDeleteAndRecreate,  // removed, then written anew
  eSameSignature,      // rewritten in place, same size, modification time put back
};

void Save(const std::string& path, const std::string& text, ESave how) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  switch (how) {
    case ESave::eRename:
      WriteText(path + ".tmp", text);
      ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
      break;
    case ESave::eTruncateAndWrite:
      WriteText(path, text);
      break;
    case ESave::eDeleteAndRecreate:
      ASSERT_EQ(std::remove(path.c_str()), 0);
      WriteText(path, text);
      break;
    case ESave::eSameSignature: {
      ASSERT_EQ(static_cast<off_t>(text.size()), before.st_size);
      WriteText(path, text);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      break;
    }
  }
}

struct SFollowCase {
  const char* m_name;
  ESave m_how;
  bool m_poll;
};

class WatchFollowTest : public WatchTest, public ::testing::WithParamInterface<SFollowCase> {};

TEST_P(WatchFollowTest, EachWayOfSavingIsFollowed) {
  const SFollowCase& c = GetParam();
  m_library = WriteLibrary("small.json", ExampleLibrary());
  std::vector<std::string> args = {"watch", m_library, "--cache-root", CacheRoot(), "--json"};
  if (c.m_poll) args.push_back("--poll");
  CWatchProcess watch(args);
  bool found = false;
  watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  // -2.0 for -1.0: the same size.
  nlohmann::json library = ExampleLibrary();
  SetValue(library, "Offset", -2.0);
  Save(m_library, library.dump(2), c.m_how);
  const auto events = watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(CompiledEvents(events), std::vector<std::string>{"ClampedScale"});
  EXPECT_EQ(watch.Interrupt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, WatchFollowTest,
    ::testing::Values(SFollowCase{"Rename", ESave::eRename, false},
                      SFollowCase{"TruncateAndWrite", ESave::eTruncateAndWrite, false},
                      SFollowCase{"DeleteAndRecreate", ESave::eDeleteAndRecreate, false},
                      // Only a write closed tells this one from no change at all.
                      SFollowCase{"SameSignature", ESave::eSameSignature, false},
                      SFollowCase{"RenamePolled", ESave::eRename, true},
                      SFollowCase{"TruncateAndWritePolled", ESave::eTruncateAndWrite, true},
                      SFollowCase{"DeleteAndRecreatePolled", ESave::eDeleteAndRecreate, true}),
    [](const ::testing::TestParamInfo<SFollowCase>& info) { return info.param.m_name; });

TEST_F(WatchTest, ALibraryThatIsALinkIsFollowedThroughItsTarget) {
  // inotify on the link's folder would not see edits of the target.
  boost::filesystem::create_directories(Path("elsewhere"));
  const std::string target = WriteLibrary("elsewhere/small.json", ExampleLibrary());
  m_library = Path("link.json");
  boost::filesystem::create_symlink(target, m_library);
  CWatchProcess watch({"watch", m_library, "--cache-root", CacheRoot(), "--json"});
  bool found = false;
  watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  nlohmann::json library = ExampleLibrary();
  SetValue(library, "Offset", -3.0);
  Save(target, library.dump(2), ESave::eRename);
  const auto events = watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(CompiledEvents(events), std::vector<std::string>{"ClampedScale"});
  EXPECT_EQ(watch.Interrupt(), 0);
}

TEST_F(WatchTest, CtrlCWhileCompilingStopsAtOnceAndSaysWhatWasLeft) {
  m_library = Path("long.json");
  ASSERT_TRUE(GenerateLibrary(m_library, 4000, 40, 7));
  CWatchProcess watch({"watch", m_library, "--cache-root", CacheRoot(), "-j", "1"});
  bool found = false;
  watch.ReadUntil("Compound", found);  // the first status line
  ASSERT_TRUE(found);
  EXPECT_EQ(watch.Interrupt(), 130);
  const auto lines = watch.ReadUntil("interrupted: ", found);
  ASSERT_TRUE(found) << "no summary of what was left";
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "stopped"), lines.end());
}

}  // namespace
}  // namespace velmora_test
