// The queue of explanation records: written on the cache upkeep thread,
// answered from the queue until written, and bounded: a full queue drops a
// record rather than waiting for room. Records wait encoded.

#include "tracking/explanation_record_queue.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/test_deadline.h"
#include "tracking/waiting_explanation_record.h"

namespace {

namespace fs = boost::filesystem;
using ondrel::compiler::CCacheUpkeepThread;
using ondrel::compiler::CExplanationRecordQueue;
using ondrel::compiler::CExplanationRecords;
using ondrel::compiler::SExplanationRecord;
using EReadResult = CExplanationRecords::EReadResult;

SExplanationRecord Record(unsigned int stamp) {
  SExplanationRecord record;
  record.m_stamp = kesh::fwk::CBinarizationStamp(stamp, 0, 0, 1);
  record.m_inputs.m_tools = {{"compiler", stamp}};
  record.m_inputs.m_items.resize(stamp);
  return record;
}

class ExplanationRecordQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() / fs::unique_path("velmora-records-%%%%-%%%%");
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    m_upkeep.reset();
    boost::system::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  // The upkeep thread waits in a job of its own until the test lets it go.
  void HoldUpkeep() {
    std::shared_future<void> released = m_release.get_future().share();
    m_upkeep->Post([released] { released.wait(); });
  }
  void ReleaseUpkeep() {
    m_release.set_value();
    ASSERT_TRUE(velmora_test::WaitUntil([&] { return m_upkeep->IsIdle(); }, "the upkeep"));
  }
  // The stamp's first word of the record read under name, 0 when none is read.
  unsigned int StampRead(CExplanationRecordQueue& queue, const std::string& name) {
    SExplanationRecord read;
    return queue.Read(name, read) == EReadResult::eRead ? read.m_stamp.m_words[0] : 0;
  }
  unsigned int StampOnDisk(const std::string& name) {
    SExplanationRecord read;
    CExplanationRecords disk(ondrel::compiler::DefaultFileSystem(), m_folder.string());
    return disk.Read(name, read) == EReadResult::eRead ? read.m_stamp.m_words[0] : 0;
  }

  // Every entry of the folder, records included.
  std::size_t EntryCount() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
  }

  fs::path m_folder;
  std::unique_ptr<CCacheUpkeepThread> m_upkeep = std::make_unique<CCacheUpkeepThread>();
  std::promise<void> m_release;
};

TEST_F(ExplanationRecordQueueTest, AFullQueueDropsARecordAndCountsItWithoutWaiting) {
  HoldUpkeep();
  auto queue = std::make_shared<CExplanationRecordQueue>(ondrel::compiler::DefaultFileSystem(),
                                                         m_folder.string(), *m_upkeep, 2);
  EXPECT_TRUE(queue->Add("a.explain", Record(1)));
  EXPECT_TRUE(queue->Add("b.explain", Record(2)));
  EXPECT_FALSE(queue->Add("c.explain", Record(3)));
  // A newer record of a waiting name takes its place, not more room.
  EXPECT_TRUE(queue->Add("a.explain", Record(4)));
  EXPECT_EQ(queue->GetDroppedCount(), 1u);

  // Until written, the queue answers with the newest record of a name.
  EXPECT_EQ(EntryCount(), 0u);
  EXPECT_EQ(StampRead(*queue, "a.explain"), 4u);
  EXPECT_EQ(StampRead(*queue, "c.explain"), 0u);

  ReleaseUpkeep();
  EXPECT_EQ(EntryCount(), 2u);
  EXPECT_EQ(StampOnDisk("a.explain"), 4u);
  EXPECT_EQ(StampOnDisk("b.explain"), 2u);
  // Written, the records leave the queue and make room.
  EXPECT_TRUE(queue->Add("c.explain", Record(3)));
  EXPECT_EQ(queue->GetDroppedCount(), 1u);
}

// Each record is written by a job posted after it: the upkeep's end (a
// process that ends) writes every record queued, also those queued while a
// write ran.
TEST_F(ExplanationRecordQueueTest, TheUpkeepsEndWritesEveryRecordQueued) {
  HoldUpkeep();
  auto queue = std::make_shared<CExplanationRecordQueue>(ondrel::compiler::DefaultFileSystem(),
                                                         m_folder.string(), *m_upkeep);
  queue->Add("a.explain", Record(1));
  ReleaseUpkeep();
  queue->Add("b.explain", Record(2));
  queue->Add("a.explain", Record(3));
  m_upkeep.reset();
  EXPECT_EQ(StampOnDisk("a.explain"), 3u);
  EXPECT_EQ(StampOnDisk("b.explain"), 2u);
  EXPECT_EQ(StampRead(*queue, "b.explain"), 2u);  // from disk now
}

// A waiting record reads back as handed over, before and after its
// encoding, and its bytes are those EncodeExplanationRecord makes: what
// goes to disk does not depend on when it was encoded.
TEST(WaitingExplanationRecordTest, ReadsAsHandedOverAndEncodesAsTheRecordDoes) {
  SExplanationRecord handed = Record(2);
  handed.m_inputs.m_items[0].m_uid = "6F1C2A10-0000-4000-8000-0000000000AB";
  handed.m_inputs.m_items[0].m_hasContent = true;
  handed.m_inputs.m_items[0].m_contentDigest.Bytes()[15] = 7;
  handed.m_inputs.m_items[1].m_uid = "not an identifier";
  const std::vector<unsigned char> encoded = ondrel::compiler::EncodeExplanationRecord(handed);
  ASSERT_FALSE(encoded.empty());

  ondrel::compiler::CWaitingExplanationRecord waiting(handed);
  for (const char* when : {"decoded", "encoded"}) {
    SCOPED_TRACE(when);
    SExplanationRecord read;
    ASSERT_TRUE(waiting.Read(read));
    EXPECT_EQ(ondrel::compiler::EncodeExplanationRecord(read), encoded);
    waiting.Encode();
  }
  EXPECT_EQ(waiting.GetBytes(), encoded);
}

}  // namespace
