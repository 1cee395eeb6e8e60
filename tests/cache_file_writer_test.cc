// Cache files written off the UI thread: a delivery only queues its save; a
// look-up while the save waits is served from its bytes; a failed write
// still counts, with its error; a manager that goes has written and counted
// every save of its run; a claim is let go only once its file is written;
// a queue that is full is written by the thread that saves, never dropped; and a value of the
// remote tier is stored by the worker that verified it, from those bytes, without writing its
// stream form again, before its delivery, which brings its explanation record, and without
// waiting for a claim of another process.

#include "tracking/cache_file_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "faulty_factory.h"
#include "file_helpers.h"
#include "support/fault_file_system.h"
#include "support/redis_test_server.h"
#include "tracking/cache_folder_upkeep.h"
#include "tracking/explanation_record.h"
#include "tracking/folder_compile_claims.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using compiler::CCacheFileWriter;
using compiler::CCacheFolderTier;
using compiler::CCacheUpkeepThread;
using compiler::SCacheFileSave;
using kesh::fwk::eUpToDate;

class CacheWriteTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-writes-%%%%-%%%%");
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
    Add(Scale("b", {"v", "v"}));
    m_manager->SetFileSystem(m_faults);
    m_manager->SetCacheFolders(m_root.c_str(), {});
  }
  void TearDown() override {
    m_faults.SetWritesHeld(false);
    if (m_host) TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // A fresh handle on uid, waited for (its save may still be queued): how
  // it was served.
  Reason Serve(const std::string& uid) {
    IBinarizationHandle* handle = Handle(uid);
    handle->Binarize(false, true);
    EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate) << uid;
    Drop(handle);  // the tracked asset ends with its last handle
    return m_observer.m_set.back().second;
  }
  fs::path Folder() const { return m_root / "Velmora" / "binary"; }
  std::vector<fs::path> CacheFiles() const {
    std::vector<fs::path> files;
    for (const fs::path& file : testfiles::Files(Folder())) {
      if (file.extension() == ".bin") files.push_back(file);
    }
    return files;
  }

  fs::path m_root;
  velmora_test::CFaultFileSystem m_faults;  // outlives the manager, which ends in TearDown
};

TEST_F(CacheWriteTest, ALookUpWhileItsSaveWaitsIsServedFromTheQueuedBytes) {
  m_faults.SetWritesHeld(true);
  EXPECT_EQ(Serve("a"), Reason::eFromCompilation);  // delivered while its file waits
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_EQ(Serve("a"), Reason::eFromCache);
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCompilation), 1u);

  m_faults.SetWritesHeld(false);
  m_manager->WaitForCacheWrites();
  EXPECT_EQ(CacheFiles().size(), 1u);  // written once
  EXPECT_EQ(m_manager->GetRunCounters().m_hits, 1u);
}

TEST_F(CacheWriteTest, AFailedSaveThatWaitedIsCountedWithItsError) {
  m_faults.SetSpaceLeft(0);
  m_faults.SetWritesHeld(true);
  EXPECT_EQ(Serve("a"), Reason::eFromCompilation);
  // The write goes on once asked for the count, which waits for it.
  std::thread release([this] {
    while (!m_faults.IsAWriteHeld()) std::this_thread::yield();
    m_faults.SetWritesHeld(false);
  });
  EXPECT_EQ(m_manager->GetFailedSaveCount(), 1u);
  EXPECT_EQ(m_manager->GetFirstSaveError(), ENOSPC);
  release.join();
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(CacheWriteTest, AManagerThatGoesHasWrittenAndCountedEverySaveOfItsRun) {
  m_faults.SetWritesHeld(true);
  for (const char* uid : {"a", "b"}) EXPECT_EQ(Serve(uid), Reason::eFromCompilation);
  EXPECT_TRUE(CacheFiles().empty());  // both saves wait
  m_faults.SetWritesHeld(false);
  TrackingTest::TearDown();  // the process ends

  const std::vector<fs::path> files = CacheFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::uint64_t bytes = fs::file_size(files[0]) + fs::file_size(files[1]);
  const kesh::fwk::SBinaryCacheStats stats =
      compiler::CCacheFolderUpkeep(compiler::DefaultFileSystem(), Folder().string()).ReadStats();
  EXPECT_EQ(stats.m_files, 2u);
  EXPECT_EQ(stats.m_bytes, bytes);
  EXPECT_EQ(stats.m_counters.m_compiles, 2u);
  EXPECT_EQ(stats.m_counters.m_bytesWritten, bytes);
}

// Another process that waits for this one's claim finds the file once the
// claim is gone: the claim is let go after the queued save is written.
TEST_F(CacheWriteTest, AClaimIsLetGoOnlyOnceItsResultsFileIsWritten) {
  EXPECT_EQ(Serve("a"), Reason::eFromCompilation);
  m_manager->WaitForCacheWrites();
  ASSERT_EQ(CacheFiles().size(), 1u);
  const fs::path file = CacheFiles()[0];
  fs::remove(file);
  compiler::CFolderCompileClaims otherProcess(compiler::DefaultFileSystem(), Folder().string());
  std::unique_ptr<kesh::fwk::ICompileClaim> claim;

  m_faults.SetWritesHeld(true);
  EXPECT_EQ(Serve("a"), Reason::eFromCompilation);  // claimed, compiled, its save queued
  EXPECT_EQ(otherProcess.TryClaim(file.stem().string(), claim),
            kesh::fwk::EClaimResult::eHeldElsewhere);
  m_faults.SetWritesHeld(false);
  m_manager->WaitForCacheWrites();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(otherProcess.TryClaim(file.stem().string(), claim), kesh::fwk::EClaimResult::eClaimed);
}

// The writer alone, its upkeep thread kept busy: what fits waits, what does
// not is written at once by the caller.
TEST(CacheFileWriterTest, ASaveBeyondTheQueuesBoundIsWrittenAtOnceAndNoneIsDropped) {
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("velmora-writer-%%%%-%%%%");
  fs::create_directories(folder);
  {
    CCacheFolderTier tier(compiler::DefaultFileSystem(), folder.string(),
                          compiler::EFileOwners::eCurrentUser);
    compiler::CSaveFailures failures;
    CCacheUpkeepThread upkeep;
    std::promise<void> busy;
    upkeep.Post([done = busy.get_future().share()] { done.wait(); });
    auto writer = std::make_shared<CCacheFileWriter>(tier, nullptr, upkeep, failures, 100);
    const auto save = [&](const char* name) {
      SCacheFileSave s;
      s.m_name = name;
      s.m_bytes = std::make_shared<const std::vector<unsigned char>>(60, 'x');
      writer->Save(std::move(s));
    };
    save("first");
    EXPECT_TRUE(writer->IsQueued("first"));
    save("second");  // 120 bytes would wait: written here
    EXPECT_FALSE(writer->IsQueued("second"));
    EXPECT_TRUE(fs::exists(folder / "second.bin"));
    EXPECT_FALSE(fs::exists(folder / "first.bin"));

    busy.set_value();
    writer->WaitUntilWritten();
    EXPECT_EQ(fs::file_size(folder / "first.bin"), 60u);
    EXPECT_EQ(failures.GetCount(), 0u);
    EXPECT_EQ(tier.GetCounters().m_newFiles, 2u);
  }
  fs::remove_all(folder);
}

// The threads on which compiles and cache saves were reported; at the end of
// each compile, on its worker (before its delivery), whether the file was in
// the cache folder and whether another process could claim its name.
class CStepWatch final : public kesh::fwk::IBinarizationEventSink {
 public:
  CStepWatch(fs::path file, kesh::fwk::ICompileClaims& otherProcess)
      : m_file(std::move(file)), m_otherProcess(otherProcess) {}
  void OnBinarizationStep(const kesh::fwk::SBinarizationEvent& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event.m_step == kesh::fwk::EBinarizationStep::eCacheSave) {
      m_saves.push_back(std::this_thread::get_id());
    } else if (event.m_step == kesh::fwk::EBinarizationStep::eCompile) {
      m_compiles.push_back(std::this_thread::get_id());
      m_fileBeforeDelivery = fs::exists(m_file);
      std::unique_ptr<kesh::fwk::ICompileClaim> claim;
      m_claimableBeforeDelivery = m_otherProcess.TryClaim(m_file.stem().string(), claim) ==
                                  kesh::fwk::EClaimResult::eClaimed;
    }
  }
  std::vector<std::thread::id> Saves() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saves;
  }
  std::vector<std::thread::id> Compiles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_compiles;
  }
  bool FileBeforeDelivery() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileBeforeDelivery;
  }
  bool ClaimableBeforeDelivery() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_claimableBeforeDelivery;
  }

 private:
  const fs::path m_file;
  kesh::fwk::ICompileClaims& m_otherProcess;
  std::mutex m_mutex;
  std::vector<std::thread::id> m_saves;
  std::vector<std::thread::id> m_compiles;
  bool m_fileBeforeDelivery = false;
  bool m_claimableBeforeDelivery = false;
};

class RemoteValueWriteTest : public CacheWriteTest {
 protected:
  // "a" compiled and uploaded to a server of the test's own; then a second
  // cache root, empty, whose factory's stream writer fails.
  void SetUp() override {
    CacheWriteTest::SetUp();
    kesh::fwk::SRemoteCacheSettings settings;
    settings.m_urls = {m_server.UnixUrl()};
    ASSERT_EQ(m_manager->SetRemoteCache(settings), "");
    EXPECT_EQ(Serve("a"), Reason::eFromCompilation);  // uploaded
    ASSERT_TRUE(m_manager->FlushRemoteUploads());
    m_manager->WaitForCacheWrites();
    const std::vector<fs::path> compiled = CacheFiles();
    ASSERT_EQ(compiled.size(), 1u);
    m_whole = testfiles::Read(compiled[0]);
    m_stored = SecondFolder() / compiled[0].filename();

    m_factory = new testfaults::CFaultyFactory();
    m_manager->RegisterFactory(datamodel::OndrelType::gCompound, m_factory);  // the manager owns it
    m_manager->SetCacheFolders((m_root / "second").c_str(), {});
    m_factory->Arm(testfaults::CFaultyFactory::eCacheSave);
  }
  void TearDown() override {
    // The manager owns the factory: once the manager is gone, so is it.
    if (m_host && m_factory != nullptr) m_factory->Arm(testfaults::CFaultyFactory::eNone);
    CacheWriteTest::TearDown();
  }
  fs::path SecondFolder() const { return m_root / "second" / "Velmora" / "binary"; }

  velmora_test::CRedisTestServer m_server;
  std::vector<char> m_whole;  // the cache file of "a"
  fs::path m_stored;          // where the second root keeps it
  testfaults::CFaultyFactory* m_factory = nullptr;
};

// A value the remote tier served is stored as the worker verified it (the
// factory's stream writer, which fails here, is not called), and by that
// worker: such values come many at once, and neither handing each to the
// writer's thread nor writing each on the UI thread keeps up with them.
TEST_F(RemoteValueWriteTest, AServedValueIsStoredFromItsVerifiedBytesByItsWorker) {
  compiler::CFolderCompileClaims otherProcess(compiler::DefaultFileSystem(),
                                              SecondFolder().string());
  CStepWatch watch(m_stored, otherProcess);
  m_manager->SetEventSink(&watch);
  EXPECT_EQ(Serve("a"), Reason::eFromCache);  // from the server
  m_manager->WaitForCacheWrites();
  m_manager->SetEventSink(nullptr);
  ASSERT_EQ(watch.Saves().size(), 1u);
  EXPECT_EQ(watch.Saves(), watch.Compiles());
  EXPECT_NE(watch.Saves()[0], std::this_thread::get_id());
  EXPECT_EQ(m_manager->GetRunCounters().m_remote.m_hits, 1u);
  EXPECT_EQ(m_manager->GetFailedSaveCount(), 0u);
  EXPECT_EQ(testfiles::Read(m_stored), m_whole);
}

// Calls back at the end of each compile step, on its worker.
class CCompileStepHook final : public kesh::fwk::IBinarizationEventSink {
 public:
  explicit CCompileStepHook(std::function<void()> hook) : m_hook(std::move(hook)) {}
  void OnBinarizationStep(const kesh::fwk::SBinarizationEvent& event) override {
    if (event.m_step == kesh::fwk::EBinarizationStep::eCompile) m_hook();
  }

 private:
  const std::function<void()> m_hook;
};

// A value the server holds is served while another process holds the
// claim on its name: nothing is to be compiled, so nothing is claimed or
// waited for. (Were it waited for, the claim would go after 5 s.)
TEST_F(RemoteValueWriteTest, AServedValueWaitsForNoClaimOfAnotherProcess) {
  compiler::CFolderCompileClaims otherProcess(compiler::DefaultFileSystem(),
                                              SecondFolder().string());
  std::unique_ptr<kesh::fwk::ICompileClaim> held;
  ASSERT_EQ(otherProcess.TryClaim(m_stored.stem().string(), held),
            kesh::fwk::EClaimResult::eClaimed);
  std::promise<void> compiled;
  std::atomic<bool> letGo{false};
  std::atomic<bool> servedWhileHeld{false};
  CCompileStepHook hook([&] {
    servedWhileHeld = !letGo.load();
    compiled.set_value();
  });
  std::thread holder([&] {
    compiled.get_future().wait_for(std::chrono::seconds(5));
    letGo = true;
    held.reset();
  });
  m_manager->SetEventSink(&hook);
  EXPECT_EQ(Serve("a"), Reason::eFromCache);
  holder.join();
  m_manager->SetEventSink(nullptr);
  EXPECT_TRUE(servedWhileHeld);
  EXPECT_EQ(m_manager->GetRunCounters().m_remote.m_hits, 1u);
}

// Before the value is delivered, its file is in the cache folder and its
// claim is gone, so that another process waiting on the claim finds the
// file; the explanation record follows with the delivery.
TEST_F(RemoteValueWriteTest, AServedValuesFileAndClaimAreDoneBeforeItsDeliveryAndItsRecordAfter) {
  compiler::CFolderCompileClaims otherProcess(compiler::DefaultFileSystem(),
                                              SecondFolder().string());
  CStepWatch watch(m_stored, otherProcess);
  m_manager->SetEventSink(&watch);
  EXPECT_EQ(Serve("a"), Reason::eFromCache);
  m_manager->WaitForCacheWrites();
  m_manager->SetEventSink(nullptr);
  EXPECT_TRUE(watch.FileBeforeDelivery());
  EXPECT_TRUE(watch.ClaimableBeforeDelivery());
  TrackingTest::TearDown();  // the process ends: its records are written

  std::vector<fs::path> records;
  for (fs::directory_iterator it(SecondFolder()), end; it != end; ++it) {
    if (testfiles::IsExplanationRecord(it->path())) records.push_back(it->path());
  }
  ASSERT_EQ(records.size(), 1u);
  const std::vector<char> bytes = testfiles::Read(records[0]);
  compiler::SExplanationRecord record;
  ASSERT_TRUE(compiler::DecodeExplanationRecord(
      std::vector<unsigned char>(bytes.begin(), bytes.end()), record));
  EXPECT_EQ(m_stored.stem().string().rfind(records[0].stem().string() + "_", 0), 0u);
  EXPECT_FALSE(record.m_inputs.m_items.empty());
}

}  // namespace
}  // namespace trackingtest
