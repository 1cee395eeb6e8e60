// The manager's administration of its cache folder: the run's counters and
// what reaches the folder's counters, and the check of every file.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "results/cache_file_trailer.h"
#include "support/fault_file_system.h"
#include "support/test_deadline.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::SBinaryCacheCounters;
using testfiles::Files;
using testfiles::Read;
using testfiles::Write;

class CacheAdminTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-admin-%%%%-%%%%");
    m_folder = m_root / "Velmora" / "binary";
    m_shared = m_root / "shared";
    fs::create_directories(m_shared);
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
    Add(Scale("b", {"v"}));
    Add(Broken("x"));
    m_manager->SetCacheFolders(m_root.string().c_str(), {m_shared.string()});
  }
  void TearDown() override {
    TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Binarizes a fresh handle on the item, which ends with it, and waits
  // until its save is written.
  void Serve(const std::string& uid) {
    IBinarizationHandle* handle = Handle(uid);
    handle->Binarize(false, true);
    Drop(handle);
    m_manager->WaitForCacheWrites();
  }
  // The one cache file whose name holds text.
  fs::path FileOf(const std::string& text) const {
    for (const fs::path& file : Files(m_folder)) {
      if (file.filename().string().find(text) != std::string::npos) return file;
    }
    ADD_FAILURE() << "no cache file of " << text;
    return fs::path();
  }
  void FinishAndWait() {
    m_manager->FinishRun();
    ASSERT_TRUE(velmora_test::WaitUntil([&] { return m_manager->IsCacheUpkeepDone(); },
                                        "the cache upkeep"));
  }

  fs::path m_root, m_folder, m_shared;
  velmora_test::CFaultFileSystem m_faults;  // outlives the manager, which ends in TearDown
};

TEST_F(CacheAdminTest, TheRunsCountersCountEveryOutcomeAndReachTheFolderOnce) {
  Serve("a");  // a miss and a compile
  const std::uint64_t a = fs::file_size(FileOf("_a_"));
  Serve("a");  // a hit
  Serve("x");  // a miss and a failed compile
  const std::vector<char> whole = Read(FileOf("_a_"));
  Write(FileOf("_a_"), std::vector<char>(whole.begin(), whole.begin() + 10));
  Serve("a");  // a damaged file: a miss, a compile, the file replaced
  Serve("b");  // a miss and a compile
  const std::uint64_t b = fs::file_size(FileOf("_b_"));
  fs::rename(FileOf("_b_"), m_shared / FileOf("_b_").filename());
  Serve("b");  // a hit in the read-only folder, copied into the cache folder

  SBinaryCacheCounters expected;
  expected.m_hits = 1;
  expected.m_readFolderHits = {{m_shared.string(), 1}};
  expected.m_misses = 4;
  expected.m_compiles = 3;
  expected.m_failedCompiles = 1;
  expected.m_damagedReplaced = 1;
  expected.m_bytesRead = a + 10 + b;
  expected.m_bytesWritten = 2 * a + 2 * b;
  const auto same = [](const SBinaryCacheCounters& x, const SBinaryCacheCounters& y) {
    return x.m_hits == y.m_hits && x.m_readFolderHits == y.m_readFolderHits &&
           x.m_misses == y.m_misses && x.m_compiles == y.m_compiles &&
           x.m_failedCompiles == y.m_failedCompiles && x.m_damagedReplaced == y.m_damagedReplaced &&
           x.m_removedByCleanup == y.m_removedByCleanup && x.m_bytesRead == y.m_bytesRead &&
           x.m_bytesWritten == y.m_bytesWritten;
  };
  EXPECT_TRUE(same(m_manager->GetRunCounters(), expected));

  FinishAndWait();
  kesh::fwk::SBinaryCacheStats stats = m_manager->GetCacheStats();
  EXPECT_TRUE(same(stats.m_counters, expected));
  EXPECT_EQ(stats.m_files, 2u);
  EXPECT_EQ(stats.m_bytes, a + b);

  // Ending the run again adds only what came since.
  FinishAndWait();
  Serve("a");
  FinishAndWait();
  ++expected.m_hits;
  expected.m_bytesRead += a;
  stats = m_manager->GetCacheStats();
  EXPECT_TRUE(same(stats.m_counters, expected));
  EXPECT_TRUE(m_manager->ResetCacheCounters().empty());
  EXPECT_TRUE(same(m_manager->GetCacheStats().m_counters, SBinaryCacheCounters()));
}

TEST_F(CacheAdminTest, VerifyTellsWholeOlderAndDamagedFilesApartAndFixRemovesOnlyTheDamaged) {
  Serve("a");
  const fs::path saved = FileOf("_a_");
  const std::vector<char> whole = Read(saved);
  ASSERT_GT(whole.size(), ondrel::compiler::kCacheFileTrailerSize);
  const std::string stamp = saved.filename().string().substr(saved.filename().string().rfind('_'));
  const auto name = [&](const std::string& item) {
    return "COMPOUND_" + item + "_Linux64__vm" + stamp;
  };
  const std::string otherStamp =
      "COMPOUND_other_Linux64__vm_00000000-0000-0000-0000-000000000001.bin";

  // An older build's file: the stream form alone.
  Write(m_folder / name("older"),
        std::vector<char>(whole.begin(), whole.end() - ondrel::compiler::kCacheFileTrailerSize));
  Write(m_folder / name("copy"), whole);
  std::vector<char> flipped = whole;
  flipped[flipped.size() / 2] ^= 0x10;
  Write(m_folder / name("flipped"), flipped);
  std::vector<char> junk = whole;
  junk.push_back('x');
  Write(m_folder / name("junk"), junk);
  std::vector<unsigned char> twice(whole.begin(), whole.end());
  ondrel::compiler::AppendCacheFileTrailer(twice);  // a trailer over a trailer
  Write(m_folder / name("twice"), std::vector<char>(twice.begin(), twice.end()));
  Write(m_folder / name("empty"), {});
  Write(m_folder / otherStamp, whole);
  fs::create_symlink(m_folder / name("copy"), m_folder / name("link"));
  Write(m_folder / "notes.txt", {'n'});

  const std::set<std::string> damaged = {name("flipped"), name("junk"), name("twice"),
                                         name("empty"),   name("link"), otherStamp};
  kesh::fwk::SCacheVerifyReport report = m_manager->VerifyCache(false);
  EXPECT_EQ(report.m_checked, 9u);
  EXPECT_EQ(report.m_matching, 2u);  // the file this build wrote, and its copy
  EXPECT_EQ(report.m_older, 1u);
  EXPECT_EQ(std::set<std::string>(report.m_damaged.begin(), report.m_damaged.end()), damaged);
  EXPECT_EQ(report.m_removed, 0u);
  EXPECT_EQ(Files(m_folder).size(), 10u);

  report = m_manager->VerifyCache(true);
  EXPECT_EQ(report.m_removed, damaged.size());
  std::set<std::string> left;
  for (const fs::path& file : Files(m_folder)) left.insert(file.filename().string());
  EXPECT_EQ(left, (std::set<std::string>{saved.filename().string(), name("older"), name("copy"),
                                         "notes.txt"}));
  EXPECT_TRUE(m_manager->VerifyCache(false).m_damaged.empty());
}

TEST_F(CacheAdminTest, TheEndOfARunHandsItsCleanupToTheUpkeepThread) {
  m_manager->SetFileSystem(m_faults);
  m_manager->SetCacheFolders(m_root.string().c_str(), {});
  m_manager->SetCacheSizeLimit(1);
  Serve("a");  // a file over the limit
  m_faults.SetRemovalsHeld(true);
  m_manager->FinishRun();  // returns while the prune waits for its removal
  EXPECT_FALSE(m_manager->IsCacheUpkeepDone());
  EXPECT_EQ(Files(m_folder).size(), 1u);
  m_faults.SetRemovalsHeld(false);
  ASSERT_TRUE(
      velmora_test::WaitUntil([&] { return m_manager->IsCacheUpkeepDone(); }, "the cache upkeep"));
  EXPECT_TRUE(Files(m_folder).empty());
  EXPECT_EQ(m_manager->GetRunCounters().m_removedByCleanup, 1u);
}

TEST_F(CacheAdminTest, AWaitForTheUpkeepEndsAsTheUpkeepDoes) {
  m_manager->SetFileSystem(m_faults);
  m_manager->SetCacheFolders(m_root.string().c_str(), {});
  m_manager->SetCacheSizeLimit(1);
  Serve("a");
  m_faults.SetRemovalsHeld(true);
  m_manager->FinishRun();
  EXPECT_FALSE(m_manager->WaitForCacheUpkeep(0.001));  // the prune waits for its removal

  // A wait far longer than the test's deadline, which must end with the upkeep.
  std::atomic<bool> waited{false};
  std::thread waiter(
      [&] { waited = m_manager->WaitForCacheUpkeep(2 * velmora_test::kTestDeadlineSeconds); });
  m_faults.SetRemovalsHeld(false);
  EXPECT_TRUE(velmora_test::WaitUntil([&] { return waited.load(); }, "the wait to end"));
  waiter.join();
  EXPECT_TRUE(m_manager->IsCacheUpkeepDone());
  EXPECT_TRUE(Files(m_folder).empty());
}

}  // namespace
}  // namespace trackingtest
