// The cache folder through `velmora`: its size limit at the end of runs,
// `velmora cache stats | prune | clear | verify`, and the counters, also
// with two processes on one folder at once.

#include <boost/filesystem.hpp>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "app_test_support.h"

namespace velmora_test {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

// Runs the built command as child processes on a scratch cache folder and checks three views of it
// against each other: the files on disk, the JSON the command prints, and the counters it keeps
// from run to run. Tests build argument strings with Binarize, start them with Velmora or in pairs
// with Together, and read the output through Parse. Sizes and Bytes look at the folder afresh on
// each call, so a figure from before a cleanup has to be stored before the command starts. Later
// steps of a test build on the folder the earlier ones left.
class CacheCommandTest : public CAppTest {
 protected:
  // A generated library of `compounds` compounds; another seed gives other
  // stamps for the same names.
  std::string Generate(const std::string& name, int compounds, int seed) const {
    const std::string path = Path(name);
    EXPECT_TRUE(GenerateLibrary(path, compounds, 20, seed));
    return path;
  }
  // The quotes are for the shell. The text in more is appended as it is, so it has to start with a
  // blank; it can hold item names as well as options, as in " Compound3 --json".
  std::string Binarize(const std::string& library, const std::string& more = "") const {
    return "binarize '" + library + "'" + CacheArgs() + more;
  }

  // Name -> size of every cache file.
  std::map<std::string, std::uint64_t> Sizes() const {
    std::map<std::string, std::uint64_t> sizes;
    for (const std::string& name : CacheFiles())
      sizes[name] = fs::file_size(CacheFolder() + "/" + name);
    return sizes;
  }
  std::uint64_t Bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& file : Sizes()) bytes += file.second;
    return bytes;
  }
  // Every cache file last used `days` ago.
  void AgeEveryFile(int days) const {
    // Age is set through the write time, which is what --older-than and the size limit are seen to
    // go by in these tests. With days = 2 a file goes back 2 * 86400 = 172800 seconds.
    for (const std::string& name : CacheFiles()) {
      fs::last_write_time(CacheFolder() + "/" + name, std::time(nullptr) - days * 86400);
    }
  }

  // Runs `velmora FIRST` and `velmora SECOND` at the same time.
  std::pair<SCommandResult, SCommandResult> Together(const std::string& first,
                                                     const std::string& second) const {
    std::string script;
    // Each pass adds one command in the background with output files of its own and stores its
    // process id in p1 or p2. Both are started before the first wait, so their runs can overlap.
    for (const char* n : {"1", "2"}) {
      script += std::string("'") + VELMORA_CLI_PATH + "' " + (n[0] == '1' ? first : second) +
                " >'" + Path(std::string("out") + n) + "' 2>'" + Path(std::string("err") + n) +
                "' </dev/null & p" + n + "=$!; ";
    }
    // wait with a process id returns the exit status of that process; echo saves it at once,
    // before another command replaces $?.
    script += "wait $p1; echo $? >'" + Path("status1") + "'; wait $p2; echo $? >'" +
              Path("status2") + "'";
    WriteText(Path("together.sh"), script);
    // The shell ends with the status of its last echo, so 0 here says that the script ran, not
    // that the two commands succeeded. Their own results are in status1 and status2.
    EXPECT_EQ(std::system(("sh '" + Path("together.sh") + "'").c_str()), 0);
    const auto result = [&](const char* n) {
      SCommandResult r;
      r.m_status = std::stoi(ReadText(Path(std::string("status") + n)));
      r.m_out = ReadText(Path(std::string("out") + n));
      r.m_err = ReadText(Path(std::string("err") + n));
      return r;
    };
    return {result("1"), result("2")};
  }
};

// On bad output the failure is recorded and a null value returned. Subscripting that temporary
// gives null again, so a comparison written directly on the call fails too instead of throwing.
json Parse(const SCommandResult& result) {
  try {
    return json::parse(result.m_out);
  } catch (const json::exception&) {
    ADD_FAILURE() << "not JSON: " << result.m_out << result.m_err;
    return json();
  }
}

TEST_F(CacheCommandTest, EverySubcommandHasHelpAndBadSizesOrDurationsAreUsageErrors) {
  const std::string library = WriteLibrary("small.json", ExampleLibrary());
  // A rejected value ends in status 2 and is named on stderr with its option. A size is checked
  // even beside --no-cache.
  const struct {
    std::string args;
    int status;
    std::string said;  // on stderr
  } cases[] = {
      {"cache stats --help", 0, ""},
      {"cache prune --help", 0, ""},
      {"cache clear --help", 0, ""},
      {"cache verify --help", 0, ""},
      {"cache", 2, "subcommand"},
      {"cache prune --older-than 3x" + CacheArgs(), 2, "--older-than: \"3x\""},
      {"cache prune --older-than 1.5d" + CacheArgs(), 2, "--older-than"},
      {"cache prune --max-size 5Q" + CacheArgs(), 2, "--max-size: \"5Q\""},
      {"cache prune --keep-latest 0" + CacheArgs(), 2, "keep-latest"},
      {Binarize(library, " --max-size 1.2.3"), 2, "--max-size: \"1.2.3\""},
      {Binarize(library, " --no-cache --max-size 2x"), 2, "--max-size: \"2x\""},
  };
  for (const auto& c : cases) {
    const SCommandResult result = Velmora(c.args);
    EXPECT_EQ(result.m_status, c.status) << c.args << "\n" << result.m_err;
    EXPECT_NE(result.m_err.find(c.said), std::string::npos) << c.args << "\n" << result.m_err;
  }
  const SCommandResult badVariable = Velmora(Binarize(library), "VELMORA_CACHE_MAX_SIZE=lots");
  EXPECT_EQ(badVariable.m_status, 2);
  EXPECT_NE(badVariable.m_err.find("VELMORA_CACHE_MAX_SIZE: \"lots\""), std::string::npos);
  EXPECT_FALSE(fs::exists(CacheFolder()));  // nothing was binarized

  // Units are powers of 1024, and fractions are allowed: 1.5G is 3 * 2^29 = 1610612736 bytes, 512k
  // is 524288. A bare number is bytes. The 64-bit type is needed because 5 << 30 does not fit a
  // 32-bit int.
  const std::pair<const char*, std::uint64_t> limits[] = {{"", std::uint64_t{5} << 30},
                                                          {"1.5G", std::uint64_t{3} << 29},
                                                          {"512k", 512 * 1024},
                                                          {"100", 100},
                                                          {"0", 0}};
  for (const auto& limit : limits) {
    const json stats = Parse(Velmora("cache stats --json" + CacheArgs(),
                                     std::string("VELMORA_CACHE_MAX_SIZE=") + limit.first));
    EXPECT_EQ(stats["limit"], limit.second) << limit.first;
  }
  EXPECT_EQ(Velmora(Binarize(library, " --max-size 1.5M"), "VELMORA_CACHE_MAX_SIZE=lots").m_status,
            0);  // the option wins
}

TEST_F(CacheCommandTest, StatsVerifyPruneAndClearOnAFolderOfRealFiles) {
  nlohmann::json document = ExampleLibrary();
  const std::string library = WriteLibrary("small.json", document);
  ASSERT_EQ(Velmora(Binarize(library)).m_status, 0);
  const SCommandResult warm = Velmora(Binarize(library));
  EXPECT_NE(warm.m_out.find("cache " + CacheFolder() + ": 2 hits, 0 misses"), std::string::npos)
      << warm.m_out;

  // The counters outlive the processes: two misses and two compiles come from the cold run, two
  // hits from the warm one. Each file was written once and read once, so both byte counts equal
  // the size of the folder.
  json stats = Parse(Velmora("cache stats --json" + CacheArgs()));
  EXPECT_EQ(stats["folder"], CacheFolder());
  EXPECT_EQ(stats["files"], 2);
  EXPECT_EQ(stats["bytes"], Bytes());
  EXPECT_EQ(stats["counters"]["hits"], 2);
  EXPECT_EQ(stats["counters"]["misses"], 2);
  EXPECT_EQ(stats["counters"]["compiles"], 2);
  EXPECT_EQ(stats["counters"]["bytes_written"], Bytes());
  EXPECT_EQ(stats["counters"]["bytes_read"], Bytes());

  // A junk byte after the stream form: verify finds it, --fix removes it,
  // and the next run compiles that item again.
  EXPECT_EQ(Velmora("cache verify" + CacheArgs()).m_status, 0);
  const std::string damaged = *CacheFiles().begin();
  WriteText(CacheFolder() + "/" + damaged, ReadText(CacheFolder() + "/" + damaged) + "x");
  // Plain verify reports the damage with status 1 and leaves the file in place; with --fix the
  // file is removed and the status is 0.
  SCommandResult verify = Velmora("cache verify" + CacheArgs());
  EXPECT_EQ(verify.m_status, 1);
  EXPECT_NE(verify.m_out.find("damaged: " + damaged), std::string::npos) << verify.m_out;
  verify = Velmora("cache verify --fix --json" + CacheArgs());
  EXPECT_EQ(verify.m_status, 0) << verify.m_err;
  EXPECT_EQ(Parse(verify)["removed"], 1);
  EXPECT_EQ(CacheFiles().size(), 1u);
  EXPECT_EQ(Parse(Velmora(Binarize(library, " --json")))["summary"]["compiled"], 1);

  // After an edit the stale version of ClampedScale goes with --keep-latest 1.
  SetValue(document, "Offset", -7.0);
  WriteLibrary("small.json", document);
  // The edit changes one item, whose new file joins the two already there.
  ASSERT_EQ(Velmora(Binarize(library)).m_status, 0);
  ASSERT_EQ(CacheFiles().size(), 3u);
  const json pruned = Parse(Velmora("cache prune --keep-latest 1 --json" + CacheArgs()));
  EXPECT_EQ(pruned["removed_files"], 1);
  EXPECT_EQ(pruned["files"], 2);
  // Two items from the cache show that prune took the outdated file; had it taken the current one,
  // an item would be compiled here.
  EXPECT_EQ(Parse(Velmora(Binarize(library, " --json")))["summary"]["from_cache"], 2);

  const SCommandResult cleared = Velmora("cache clear" + CacheArgs());
  EXPECT_EQ(cleared.m_status, 0);
  EXPECT_NE(cleared.m_out.find("removed 2 files"), std::string::npos) << cleared.m_out;
  EXPECT_TRUE(CacheFiles().empty());
  // --zero prints the counters as they were and then resets them. The 3 is one file from prune and
  // two from clear; the next stats call reads 0 hits.
  stats = Parse(Velmora("cache stats --json --zero" + CacheArgs()));
  EXPECT_EQ(stats["files"], 0);
  EXPECT_EQ(stats["counters"]["removed_by_cleanup"], 3);  // a fix is no cleanup
  EXPECT_EQ(stats["zeroed"], true);
  EXPECT_EQ(Parse(Velmora("cache stats --json" + CacheArgs()))["counters"]["hits"], 0);

  // A folder that is not there is not made.
  const SCommandResult missing = Velmora("cache prune --cache-root '" + Path("elsewhere") + "'");
  EXPECT_EQ(missing.m_status, 0);
  EXPECT_NE(missing.m_out.find("nothing to do"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("elsewhere")));
}

TEST_F(CacheCommandTest, ARunOverTheLimitEndsUnderNinetyPercentAndWhatItUsedStays) {
  const std::string library = Generate("lib.json", 30, 1);
  // A limit of 0 means no limit, so all 30 files stay. Once they are set two days back, the files
  // that the next run uses are the most recent ones.
  ASSERT_EQ(Velmora(Binarize(library, " --max-size 0")).m_status, 0);
  const std::map<std::string, std::uint64_t> before = Sizes();
  ASSERT_EQ(before.size(), 30u);
  AgeEveryFile(2);

  // Two items served from the cache, then the run ends over its limit.
  const std::uint64_t limit = Bytes() / 2;
  const SCommandResult run = Velmora(
      Binarize(library, " Compound3 Compound17 --json --max-size " + std::to_string(limit)));
  ASSERT_EQ(run.m_status, 0) << run.m_err;
  // Cleanup goes down to 90 percent of the limit, not just to the limit: a folder of 1000 bytes
  // has the limit 500 here and the goal 450.
  EXPECT_LE(Bytes(), limit * 9 / 10);
  std::uint64_t largest = 0;
  // Before the last removal the folder must still have been over the goal. That file was no bigger
  // than largest, so what is left plus largest has to exceed the goal.
  for (const auto& file : before) largest = std::max(largest, file.second);
  EXPECT_GT(Bytes() + largest, limit * 9 / 10);  // no more went than needed
  const std::map<std::string, std::uint64_t> after = Sizes();
  const json counters = Parse(run)["cache"]["counters"];
  EXPECT_EQ(counters["hits"], 2);
  // Both items were hits and added no file, so the drop in the number of files is the number of
  // removals.
  EXPECT_EQ(counters["removed_by_cleanup"], before.size() - after.size());
  int kept = 0;
  for (const auto& file : after) {
    // The closing underscore keeps a longer name, such as Compound30, from counting as Compound3.
    kept += file.first.find("_Compound3_") != std::string::npos ||
            file.first.find("_Compound17_") != std::string::npos;
  }
  EXPECT_EQ(kept, 2) << "a file that served was removed";
  EXPECT_EQ(Parse(Velmora("cache stats --json" + CacheArgs()))["files"], after.size());

  // A hit marks its file used: a prune of older files keeps it alone.
  AgeEveryFile(2);
  // Without a limit this run cleans nothing itself, so the prune below finds one fresh file among
  // those set back two days.
  const SCommandResult hit = Velmora(Binarize(library, " Compound3 --json --max-size 0"));
  EXPECT_EQ(Parse(hit)["cache"]["counters"]["hits"], 1);
  const json prune = Parse(Velmora("cache prune --older-than 1d --json" + CacheArgs()));
  EXPECT_EQ(prune["files"], 1);
  ASSERT_EQ(CacheFiles().size(), 1u);
  EXPECT_NE(CacheFiles()[0].find("_Compound3_"), std::string::npos);
}

TEST_F(CacheCommandTest, TwoProcessesOverTheLimitAtOnceEndUnderNinetyPercentWithoutErrors) {
  // Old files of one library, and the newer ones of two others, which two
  // runs then use at once while the folder is over its limit.
  const std::string old = Generate("old.json", 60, 3);
  const std::string first = Generate("first.json", 10, 1);
  const std::string second = Generate("second.json", 10, 2);
  // The order sets the ages: 60 files go three days back, then 20 are written with current times.
  // The last two libraries share item names, and their different seeds keep their files apart.
  ASSERT_EQ(Velmora(Binarize(old, " --max-size 0")).m_status, 0);
  AgeEveryFile(3);
  ASSERT_EQ(Velmora(Binarize(first, " --max-size 0")).m_status, 0);
  ASSERT_EQ(Velmora(Binarize(second, " --max-size 0")).m_status, 0);
  const std::map<std::string, std::uint64_t> before = Sizes();
  const std::uint64_t limit = Bytes() / 2;
  const std::string max = " --json --max-size " + std::to_string(limit);

  auto runs = Together(Binarize(first, max), Binarize(second, max));
  std::uint64_t removed = 0;
  for (const SCommandResult* run : {&runs.first, &runs.second}) {
    EXPECT_EQ(run->m_status, 0) << run->m_err;
    EXPECT_EQ(run->m_err, "");
    const json document = Parse(*run);
    // Ten from the cache means that neither process lost a file to the other's cleanup before
    // reading it.
    EXPECT_EQ(document["summary"]["from_cache"], 10);
    removed += document["cache"]["counters"]["removed_by_cleanup"].get<std::uint64_t>();
  }
  EXPECT_LE(Bytes(), limit * 9 / 10);
  EXPECT_EQ(removed, before.size() - CacheFiles().size());  // each removal counted once
  // The earlier runs had no limit and removed nothing, so the stored counter equals the sum of
  // these two runs.
  EXPECT_EQ(Parse(Velmora("cache stats --json" + CacheArgs()))["counters"]["removed_by_cleanup"],
            removed);
  // The runs' files stayed (they are the most recent) and read back whole.
  for (const std::string& library : {first, second}) {
    // The folder is already below 90 percent of this limit, so these runs need no cleanup. An item
    // whose file was gone would be compiled and bring the count below 10.
    EXPECT_EQ(Parse(Velmora(Binarize(library, max)))["summary"]["from_cache"], 10) << library;
  }

  // Two prunes at once: one cleaner at a time, no file removed twice.
  const std::size_t files = CacheFiles().size();
  const std::string prune =
      "cache prune --json" + CacheArgs() + " --max-size " + std::to_string(Bytes() / 2);
  const std::uint64_t target = Bytes() / 2 * 9 / 10;
  runs = Together(prune, prune);
  EXPECT_EQ(runs.first.m_status, 0) << runs.first.m_err;
  EXPECT_EQ(runs.second.m_status, 0) << runs.second.m_err;
  EXPECT_LE(Bytes(), target);
  EXPECT_EQ(Parse(runs.first)["removed_files"].get<std::uint64_t>() +
                Parse(runs.second)["removed_files"].get<std::uint64_t>(),
            files - CacheFiles().size());
}

TEST_F(CacheCommandTest, TheCountersAreTheSumsOfTheRunsSummariesAlsoWhenTwoEndAtOnce) {
  nlohmann::json document = ExampleLibrary();
  const std::string library = WriteLibrary("small.json", document);
  // One entry for each run, in the order they ran; index 3 below relies on that order.
  std::vector<json> summaries;
  const auto run = [&] {
    const SCommandResult result = Velmora(Binarize(library, " --json"));
    EXPECT_EQ(result.m_status, 0) << result.m_err;
    summaries.push_back(Parse(result)["cache"]["counters"]);
  };
  run();  // cold
  run();  // warm
  SetValue(document, "Offset", -4.0);
  WriteLibrary("small.json", document);
  run();  // one compiled again
  std::string damaged;
  for (const std::string& name : CacheFiles()) {
    // The leading underscore keeps ClampedScale out. The edit of Offset gave a second file to that
    // item, not to Scale, so one name matches.
    if (name.find("_Scale_") != std::string::npos) damaged = name;
  }
  const std::string whole = ReadText(CacheFolder() + "/" + damaged);
  WriteText(CacheFolder() + "/" + damaged, whole.substr(0, whole.size() / 2));
  run();  // a damaged file replaced
  // Two processes update the stored counters at about the same time. If one overwrote the other's
  // update, the sums below would not match.
  const auto together = Together(Binarize(library, " --json"), Binarize(library, " --json"));
  summaries.push_back(Parse(together.first)["cache"]["counters"]);
  summaries.push_back(Parse(together.second)["cache"]["counters"]);
  EXPECT_EQ(summaries[3]["damaged_replaced"], 1);

  const json kept = Parse(Velmora("cache stats --json" + CacheArgs()))["counters"];
  for (const char* counter : {"hits", "misses", "compiles", "failed_compiles", "damaged_replaced",
                              "bytes_read", "bytes_written"}) {
    std::uint64_t sum = 0;
    for (const json& summary : summaries) sum += summary[counter].get<std::uint64_t>();
    EXPECT_EQ(kept[counter], sum) << counter;
  }
  // The cold run has no hits, the warm one 2, the run after the edit 1, the run with the damaged
  // file 1, and the two at once 2 each: 8 in all.
  EXPECT_EQ(kept["hits"], 2 + 1 + 1 + 2 + 2);
}

}  // namespace
}  // namespace velmora_test
