// The cache folder's upkeep: the counters file, which entries a cleanup
// chooses, and runs that end at once on one folder.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "filesystem/file_system.h"
#include "tracking/cache_counter_file.h"
#include "tracking/cache_folder_upkeep.h"
#include "tracking/cache_prune_plan.h"

namespace {

namespace fs = boost::filesystem;
using kesh::fwk::SBinaryCacheCounters;
using kesh::fwk::SCachePruneRules;
using ondrel::compiler::SCounterFile;
using ondrel::compiler::SFolderEntry;

// Times here are nanoseconds. kNow is a fixed clock handed to the planner, so ages come out exact
// whenever the test runs; at 1.8e18 it still fits a signed 64-bit integer, which ends near 9.2e18.
constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kNow = 1800000000 * kSecond;

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(CounterFileTest, EveryCounterReadOnlyPathAndUnknownLineSurvivesARewrite) {
  SCounterFile file;
  SBinaryCacheCounters& c = file.m_counters;
  c.m_hits = 1;
  c.m_misses = 2;
  c.m_compiles = 3;
  c.m_failedCompiles = 4;
  c.m_damagedReplaced = 5;
  c.m_removedByCleanup = 6;
  c.m_bytesRead = 7;
  // The largest unsigned 64-bit value, 2^64 - 1: a parser that went through a signed integer or a
  // double would not give it back.
  c.m_bytesWritten = 18446744073709551615u;
  // The space, the percent sign and the newline would each break a format of one entry per line
  // unless the path is escaped on writing and restored on reading.
  c.m_readFolderHits = {{"/team cache/100%\nnew", 8}, {"/other", 9}};
  file.m_counted = true;
  file.m_files = 10;
  file.m_bytes = 11;
  file.m_countedAt = 12;
  file.m_unknown = {"later_counter 13 with words"};

  const SCounterFile back =
      ondrel::compiler::ParseCounterFile(ondrel::compiler::FormatCounterFile(file));
  // Comparing the two texts covers what the formatter writes, but a field it left out would be
  // missing from both and go unnoticed. The direct checks below close that gap for a few fields.
  EXPECT_EQ(ondrel::compiler::FormatCounterFile(back), ondrel::compiler::FormatCounterFile(file));
  EXPECT_EQ(back.m_counters.m_readFolderHits, c.m_readFolderHits);
  EXPECT_EQ(back.m_counters.m_bytesWritten, c.m_bytesWritten);
  EXPECT_EQ(back.m_files, 10u);
  EXPECT_EQ(back.m_unknown, file.m_unknown);
}

TEST(CounterFileTest, LinesThatDoNotParseAreLeftOutAndAnotherFileCountsAsEmpty) {
  // Each bad line fails in its own way: a word for a number, a second number after the first, a
  // negative value, a broken percent escape, a path that is absent. The good hits line before them
  // must still count.
  const SCounterFile file = ondrel::compiler::ParseCounterFile(
      Bytes("velmora-cache-counters 1\nhits 5\nmisses x\ncompiles 3 4\nbytes_read -1\n"
            "read_only_hits 2 bad%zz\nread_only_hits 2\nfiles 9\n"));
  EXPECT_EQ(file.m_counters.m_hits, 5u);
  EXPECT_EQ(file.m_counters.m_misses, 0u);
  EXPECT_EQ(file.m_counters.m_compiles, 0u);
  EXPECT_EQ(file.m_counters.m_bytesRead, 0u);
  EXPECT_TRUE(file.m_counters.m_readFolderHits.empty());
  EXPECT_FALSE(file.m_counted);  // files without the time of the count: counted again

  // An empty file, one without the header line and one with another number in its header. The last
  // two hold "hits 5", so a reader that skipped the header check would give 5 and not 0.
  for (const char* other : {"", "hits 5\n", "velmora-cache-counters 2\nhits 5\n"}) {
    EXPECT_EQ(ondrel::compiler::ParseCounterFile(Bytes(other)).m_counters.m_hits, 0u) << other;
  }
}

TEST(CounterFileTest, TheRemoteTiersCountersAreKeptAddedAndZeroInAnOlderFile) {
  // Every remote counter gets a different value, so two fields swapped between writing and reading
  // would show.
  SCounterFile file;
  kesh::fwk::SRemoteCacheCounters& remote = file.m_counters.m_remote;
  remote.m_hits = 1;
  remote.m_misses = 2;
  remote.m_uploads = 3;
  remote.m_droppedUploads = 4;
  remote.m_errors = 5;
  remote.m_timeouts = 6;
  remote.m_damaged = 7;
  remote.m_bytesRead = 8;
  remote.m_bytesWritten = 9;
  const SCounterFile back =
      ondrel::compiler::ParseCounterFile(ondrel::compiler::FormatCounterFile(file));
  EXPECT_EQ(ondrel::compiler::FormatCounterFile(back), ondrel::compiler::FormatCounterFile(file));
  EXPECT_EQ(back.m_counters.m_remote.m_droppedUploads, 4u);
  EXPECT_EQ(back.m_counters.m_remote.m_bytesWritten, 9u);
  // A counter the parser did not recognise would be carried along as an unknown line and the texts
  // could still match. An empty list shows that each written line was understood.
  EXPECT_TRUE(back.m_unknown.empty());

  SBinaryCacheCounters sum = file.m_counters;
  // Adding the counters to themselves doubles them: timeouts go from 6 to 12. Taking the first set
  // away again gives what was gained, so damaged is 14 - 7 = 7.
  ondrel::compiler::AddCounters(sum, file.m_counters);
  EXPECT_EQ(sum.m_remote.m_timeouts, 12u);
  EXPECT_EQ(ondrel::compiler::CountersGained(sum, file.m_counters).m_remote.m_damaged, 7u);
  // A run that touched nothing but the remote tier still has something to record, so the zero test
  // must look at the nested counters too.
  SBinaryCacheCounters onlyRemote;
  onlyRemote.m_remote.m_errors = 1;
  EXPECT_FALSE(ondrel::compiler::IsZero(onlyRemote));

  const SCounterFile older =
      ondrel::compiler::ParseCounterFile(Bytes("velmora-cache-counters 1\nhits 5\n"));
  EXPECT_EQ(older.m_counters.m_hits, 5u);
  EXPECT_EQ(older.m_counters.m_remote.m_hits + older.m_counters.m_remote.m_uploads, 0u);
}

// An entry of a listing: a regular file of the user unless said otherwise.
SFolderEntry Entry(const std::string& name, std::uint64_t size, std::int64_t age,
                   bool regular = true, bool own = true) {
  SFolderEntry entry;
  entry.m_name = name;
  entry.m_size = size;
  // The age counts back from kNow, so a larger age means a file used longer ago.
  entry.m_modifiedTime = kNow - age;
  entry.m_regularFile = regular;
  entry.m_currentUsers = own;
  return entry;
}

// The version fills the last digit of the eight-digit group, so it must stay between 0 and 9.
// CacheName("A", 1) and CacheName("A", 2) differ only there; the part before the last underscore,
// COMPOUND_A_Linux64__vm, is what ties them to each other and to the record
// COMPOUND_A_Linux64__vm.explain.
std::string CacheName(const std::string& item, int version) {
  return "COMPOUND_" + item + "_Linux64__vm_0000000" + std::to_string(version) +
         "-0000-0000-0000-000000000000.bin";
}

TEST(PrunePlanTest, ChoosesByTheRulesAndOnlyTheUsersOwnCacheFilesAndOldLeftovers) {
  struct Case {
    const char* what;
    std::vector<SFolderEntry> entries;
    SCachePruneRules rules;
    std::set<std::string> removed;
  };
  // An argument left out stays empty, and that rule then removes nothing, so each case can try one
  // rule by itself.
  const auto rules = [](std::optional<std::uint64_t> maxSize,
                        std::optional<std::int64_t> olderThan = std::nullopt,
                        std::optional<std::uint64_t> keepLatest = std::nullopt) {
    SCachePruneRules made;
    made.m_maxSize = maxSize;
    made.m_olderThanSeconds = olderThan;
    made.m_keepLatest = keepLatest;
    return made;
  };
  // I0 is the oldest at 10 hours and I9 the newest at 1 hour, 1000 bytes in all. With a limit of
  // 900 the goal is 810: dropping I0 leaves 900, still too much, and dropping I1 leaves 800, so
  // two files go. A limit of exactly 1000 is not exceeded, and 0 means no limit.
  std::vector<SFolderEntry> tenFiles;
  for (int i = 0; i < 10; ++i)
    tenFiles.push_back(Entry(CacheName("I" + std::to_string(i), 1), 100, (10 - i) * kHour));
  // In the record case A's older file goes but its second one stays, so A's record stays despite
  // its 9 hours. B loses its last file, so its record goes although its age is 0. In the last case
  // the name with _P_ has other options and forms a group of its own, so it stays as the newest
  // there, while A keeps just version 2, used 1 hour ago.
  const Case cases[] = {
      {"under the limit only old leftovers go",
       {Entry(CacheName("A", 1), 100, 5 * kHour),
        Entry(CacheName("B", 1) + ".Xy12ab", 50, 2 * kHour),
        Entry(CacheName("C", 1) + ".Zz34cd", 50, kHour / 2),
        Entry(".velmora-counters.Qw56ef", 10, 2 * kHour), Entry(".velmora-counters", 10, 9 * kHour),
        Entry(".velmora-lock", 0, 9 * kHour), Entry("notes.txt", 10, 9 * kHour)},
       rules(1000),
       {CacheName("B", 1) + ".Xy12ab", ".velmora-counters.Qw56ef"}},
      {"over the limit the least recently used go until 90 % of it",
       tenFiles,
       rules(900),
       {CacheName("I0", 1), CacheName("I1", 1)}},
      {"at the limit nothing goes", tenFiles, rules(1000), {}},
      {"no limit", tenFiles, rules(0), {}},
      {"others' files, links and folders neither count nor go",
       {Entry(CacheName("A", 1), 500, 9 * kHour),
        Entry(CacheName("B", 1), 9000, 9 * kHour, true, false),
        Entry(CacheName("C", 1), 9000, 9 * kHour, false),
        Entry(CacheName("D", 1) + ".Xy12ab", 50, 2 * kHour, true, false)},
       rules(600),
       {}},
      {"files not used for longer than the age go",
       {Entry(CacheName("A", 1), 1, 3600 * kSecond), Entry(CacheName("B", 1), 1, 7201 * kSecond),
        Entry(CacheName("C", 1), 1, 99 * kHour)},
       rules(std::nullopt, 7200),
       {CacheName("B", 1), CacheName("C", 1)}},
      {"a record goes with the last file of its item and options",
       {Entry(CacheName("A", 1), 1, 3 * kHour), Entry(CacheName("A", 2), 1, 0),
        Entry(CacheName("B", 1), 1, 3 * kHour),
        Entry("COMPOUND_A_Linux64__vm.explain", 1, 9 * kHour),
        Entry("COMPOUND_B_Linux64__vm.explain", 1, 0),
        Entry("COMPOUND_B_Linux64__vm.explain.Ab12Cd", 1, 2 * kHour),
        Entry("COMPOUND_C_Linux64__vm.explain", 1, 0, true, false)},
       rules(std::nullopt, 7200),
       {CacheName("A", 1), CacheName("B", 1), "COMPOUND_B_Linux64__vm.explain",
        "COMPOUND_B_Linux64__vm.explain.Ab12Cd"}},
      {"only the newest of each item and options stay",
       {Entry(CacheName("A", 1), 1, 3 * kHour), Entry(CacheName("A", 2), 1, 1 * kHour),
        Entry(CacheName("A", 3), 1, 2 * kHour), Entry(CacheName("B", 1), 1, 9 * kHour),
        Entry("COMPOUND_A_Linux64_P_vm_00000001-0000-0000-0000-000000000000.bin", 1, 9 * kHour)},
       rules(std::nullopt, std::nullopt, 1),
       {CacheName("A", 1), CacheName("A", 3)}},
  };
  for (const Case& c : cases) {
    std::set<std::string> removed;
    for (std::size_t i : ondrel::compiler::PlanPrune(c.entries, c.rules, kNow)) {
      // The plan gives indexes into the entries. A set alone would hide an index given twice, so
      // the result of each insert is checked; at() throws on an index out of range.
      EXPECT_TRUE(removed.insert(c.entries.at(i).m_name).second) << c.what << ": chosen twice";
    }
    EXPECT_EQ(removed, c.removed) << c.what;
  }
}

TEST(PrunePlanTest, ClearTakesEveryCacheFileAndRecordAndTheOldLeftoversOnly) {
  // Age does not protect a finished cache file or a record here, since both go at age 0. It does
  // protect a leftover, which may belong to a write still under way: the one of 2 hours goes, the
  // new one stays.
  const std::vector<SFolderEntry> entries = {Entry(CacheName("A", 1), 100, 0),
                                             Entry(CacheName("B", 1) + ".Xy12ab", 50, 2 * kHour),
                                             Entry(CacheName("C", 1) + ".Zz34cd", 50, 0),
                                             Entry(".velmora-counters", 10, 0),
                                             Entry(CacheName("D", 1), 100, 0, true, false),
                                             Entry("COMPOUND_A_Linux64__vm.explain", 9, 0)};
  std::set<std::string> removed;
  for (std::size_t i : ondrel::compiler::PlanClear(entries, kNow))
    removed.insert(entries[i].m_name);
  EXPECT_EQ(removed, (std::set<std::string>{CacheName("A", 1), CacheName("B", 1) + ".Xy12ab",
                                            "COMPOUND_A_Linux64__vm.explain"}));
}

class CacheUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() / fs::unique_path("velmora-upkeep-%%%%-%%%%");
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    boost::system::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  // Each call makes a new object on the same folder, as separate runs would, so the tests check
  // what is kept in the folder itself.
  ondrel::compiler::CCacheFolderUpkeep Upkeep() const {
    return ondrel::compiler::CCacheFolderUpkeep(ondrel::compiler::DefaultFileSystem(),
                                                m_folder.string());
  }
  // A cache file of size bytes, last used age ago.
  void AddFile(const std::string& name, std::size_t size, std::int64_t age) const {
    testfiles::Write(m_folder / name, std::vector<char>(size, 'c'));
    // These tests use the real clock rather than kNow, because FinishRun is given no time to work
    // with.
    const std::int64_t time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() -
                              age;
    // The file time is set in whole seconds, so the fraction is cut off and a file may look up to
    // a second older than asked.
    fs::last_write_time(m_folder / name, static_cast<std::time_t>(time / kSecond));
  }
  std::uint64_t CacheBytes() const {
    std::uint64_t bytes = 0;
    for (const fs::path& file : testfiles::Files(m_folder)) bytes += fs::file_size(file);
    return bytes;
  }

  fs::path m_folder;
};

TEST_F(CacheUpkeepTest, RunsEndingAtOnceOnManyThreadsLoseNoCount) {
  constexpr int kThreads = 8, kRuns = 25;
  ondrel::compiler::SRunShare share;
  share.m_counters.m_hits = 1;
  share.m_counters.m_misses = 2;
  share.m_counters.m_readFolderHits["/shared"] = 3;
  share.m_counters.m_bytesWritten = 100;
  share.m_newFiles = 1;
  // The shares below claim new files that are never written. With the empty folder counted first,
  // later runs add their shares to that count; a fresh listing would find no files and the totals
  // would be wrong.
  Upkeep().FinishRun(ondrel::compiler::SRunShare(), 0);  // counts the empty folder once
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int run = 0; run < kRuns; ++run) Upkeep().FinishRun(share, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const kesh::fwk::SBinaryCacheStats stats = Upkeep().ReadStats();
  // 8 threads of 25 runs make 200 runs: 200 hits, 400 misses, 600 hits for "/shared", 200 files
  // and 20000 bytes. Two runs that overwrote each other's update would leave a smaller number.
  EXPECT_EQ(stats.m_counters.m_hits, kThreads * kRuns);
  EXPECT_EQ(stats.m_counters.m_misses, 2 * kThreads * kRuns);
  EXPECT_EQ(stats.m_counters.m_readFolderHits.at("/shared"), 3u * kThreads * kRuns);
  EXPECT_EQ(stats.m_files, kThreads * kRuns);  // as the runs said they wrote
  EXPECT_EQ(stats.m_bytes, 100u * kThreads * kRuns);
}

TEST_F(CacheUpkeepTest, ARunOverTheLimitEndsUnderNinetyPercentAndWhatServedStays) {
  // The ages run from 30 hours for I0 down to 11 hours for I19, so the order of removal is known.
  for (int i = 0; i < 20; ++i)
    AddFile(CacheName("I" + std::to_string(i), 1), 1000, (30 - i) * kHour);
  AddFile(CacheName("Leftover", 1) + ".Ab12Cd", 1000, 2 * kHour);
  ondrel::compiler::SRunShare share;
  // By age alone I0 would be the first to go, so its survival shows that the files a run used are
  // spared.
  share.m_usedFiles = {CacheName("I0", 1)};  // the oldest, but it served
  share.m_counters.m_hits = 1;

  const std::uint64_t removed = Upkeep().FinishRun(share, 15000);
  // The 21 files hold 21000 bytes and the goal is 90 % of 15000, which is 13500. The leftover
  // goes, then seven cache files, I1 to I7, which leaves 13000. The lower bound of 12500 catches a
  // cleanup that takes one file more.
  EXPECT_LE(CacheBytes(), 13500u);
  EXPECT_GT(CacheBytes(), 12500u);  // no more went than needed
  EXPECT_TRUE(fs::exists(m_folder / CacheName("I0", 1)));
  EXPECT_FALSE(fs::exists(m_folder / CacheName("I1", 1)));
  EXPECT_FALSE(fs::exists(m_folder / (CacheName("Leftover", 1) + ".Ab12Cd")));
  EXPECT_EQ(removed, 21u - testfiles::Files(m_folder).size());

  // The share reported no new files and no earlier run had counted this folder, so the totals must
  // come from a listing and must already leave out what the cleanup removed.
  const kesh::fwk::SBinaryCacheStats stats = Upkeep().ReadStats();
  EXPECT_EQ(stats.m_counters.m_removedByCleanup, removed);
  EXPECT_EQ(stats.m_files, testfiles::Files(m_folder).size());
  EXPECT_EQ(stats.m_bytes, CacheBytes());
}

}  // namespace
