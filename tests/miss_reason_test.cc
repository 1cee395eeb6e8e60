// Why a request was compiled, through the manager and its cache folder: the
// first compile, an edit in the closure (named item by item), a new tool
// version, a damaged file, caching off; and the explanation records beside
// the cache files, which are advisory: a missing, damaged or unwritten one
// changes what the explanation says, never what is served.

#include "framework/miss_reason.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/versions.h"
#include "file_helpers.h"
#include "support/fault_file_system.h"
#include "support/test_deadline.h"
#include "tracking/explanation_record.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::SClosureChange;
using kesh::fwk::SMissReason;
using testfiles::Files;
using testfiles::Read;
using testfiles::Write;

// Each closure change as "name edited" (added, removed); "[uid]" for an
// item without a name.
std::vector<std::string> ChangesOf(const SMissReason& reason) {
  static const char* const kKinds[] = {"edited", "added", "removed"};
  std::vector<std::string> changes;
  for (const SClosureChange& change : reason.m_changes) {
    const std::string name = change.m_name.empty() ? "[" + change.m_uid + "]" : change.m_name;
    changes.push_back(name + " " + kKinds[change.m_kind]);
  }
  return changes;
}

// Items: values v and w; a reads v; b reads w and instances a, so b's
// closure is {b, w, a, v}.
class MissReasonTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-why-%%%%-%%%%");
    m_folder = m_root / "Velmora" / "binary";
    Add(Value("v", 2.0));
    Add(Value("w", 3.0));
    Add(Scale("a", {"v"}));
    Add(Outer("b", "a", {"w"}));
    m_manager->SetFileSystem(m_faults);
    UseCache();
  }
  void TearDown() override {
    if (m_host) TrackingTest::TearDown();
    compiler::SetCompilerVersionForTesting(0);
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  void UseCache(const std::vector<std::string>& readFolders = {}) {
    m_manager->SetCacheFolders(m_root.string().c_str(), readFolders);
  }

  struct SServed {
    Reason m_how;
    SMissReason m_why;  // the handle's reason after the request
  };
  // Records are written on the cache upkeep thread: all that were saved
  // are on disk once it is idle.
  void WaitForRecords() {
    EXPECT_TRUE(velmora_test::WaitUntil([&] { return m_manager->IsCacheUpkeepDone(); },
                                        "the cache upkeep"));
  }
  // A fresh handle's request on uid, waited for, with its record written.
  SServed Serve(const std::string& uid) {
    IBinarizationHandle* handle = Handle(uid);
    handle->Binarize(false, true);
    WaitForRecords();
    EXPECT_EQ(handle->GetBinarizationStatus(), kesh::fwk::eUpToDate) << uid;
    const std::vector<Reason> reasons = m_observer.ReasonsOf(handle);
    auto* source = dynamic_cast<kesh::fwk::IMissReasonSource*>(handle);
    EXPECT_NE(source, nullptr);
    SServed served{reasons.empty() ? Reason::eFromOtherHandle : reasons.back(),
                   source != nullptr ? source->GetMissReason() : SMissReason()};
    Drop(handle);
    return served;
  }
  // Asks for uid where the cache cannot serve it: compiled, and why.
  SMissReason Compiled(const std::string& uid) {
    const SServed served = Serve(uid);
    EXPECT_EQ(served.m_how, Reason::eFromCompilation) << uid;
    return served.m_why;
  }

  void SetV(double number) {
    Edit([number](datamodel::CMasterItemLibrary& library) {
      library.SetValue("v", {datamodel::ValueType::kFloat, number});
    });
  }
  // The one file of the folder whose name starts with "COMPOUND_<uid>_" and
  // ends with extension.
  fs::path FileOf(const fs::path& folder, const std::string& uid, const std::string& extension) {
    std::vector<fs::path> found;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("COMPOUND_" + uid + "_", 0) == 0 && it->path().extension() == extension)
        found.push_back(it->path());
    }
    EXPECT_EQ(found.size(), 1u) << uid << extension;
    return found.empty() ? fs::path() : found[0];
  }
  fs::path RecordOf(const std::string& uid) {
    return m_folder / ("COMPOUND_" + uid + "_Linux64__vm.explain");
  }
  // The record of uid as read from disk; a test failure when none reads.
  compiler::SExplanationRecord RecordRead(const std::string& uid) {
    const std::vector<char> bytes = Read(RecordOf(uid));
    compiler::SExplanationRecord record;
    EXPECT_TRUE(compiler::DecodeExplanationRecord(
        std::vector<unsigned char>(bytes.begin(), bytes.end()), record))
        << uid;
    return record;
  }

  velmora_test::CFaultFileSystem m_faults;
  fs::path m_root;
  fs::path m_folder;
};

TEST_F(MissReasonTest, AnEditNamesTheEditedItemForEachCompoundItRecompiles) {
  EXPECT_EQ(Compiled("a").m_kind, SMissReason::eNotCached);
  EXPECT_EQ(Compiled("b").m_kind, SMissReason::eNotCached);
  EXPECT_TRUE(fs::is_regular_file(RecordOf("a")));
  EXPECT_TRUE(fs::is_regular_file(RecordOf("b")));

  SetV(5.0);
  for (const char* uid : {"a", "b"}) {
    SCOPED_TRACE(uid);
    const SMissReason why = Compiled(uid);
    EXPECT_EQ(why.m_kind, SMissReason::eChanged);
    EXPECT_TRUE(why.m_changesKnown);
    EXPECT_EQ(ChangesOf(why), std::vector<std::string>{"v edited"});
    EXPECT_TRUE(why.m_toolChanges.empty());
  }
  // Against the record of the last file written: what was edited since, an
  // item that joined the closure, and those that left it, each named as it
  // is now (the builders name items by their uid), without a name once gone
  // from the library.
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.AddItem(Value("u", 1.0));
    library.SetValue("w", {datamodel::ValueType::kFloat, 4.0});
    library.SetGraph("b", Outer("b", "a", {"w", "u"}).m_graph);
  });
  EXPECT_EQ(ChangesOf(Compiled("b")),
            (std::vector<std::string>{"b edited", "w edited", "u added"}));
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetGraph("b", Scale("b", {"w"}).m_graph);
    library.RemoveItem("u");
    library.RenameItem("a", "the a");
  });
  EXPECT_EQ(ChangesOf(Compiled("b")),
            (std::vector<std::string>{"b edited", "[u] removed", "the a removed", "v removed"}));
}

TEST_F(MissReasonTest, ANewToolVersionIsNamedWithBothNumbers) {
  Compiled("a");
  const unsigned int before = compiler::GetCompilerVersion();
  compiler::SetCompilerVersionForTesting(before + 4);
  const SMissReason why = Compiled("a");
  EXPECT_EQ(why.m_kind, SMissReason::eChanged);
  EXPECT_TRUE(why.m_changes.empty());
  ASSERT_EQ(why.m_toolChanges.size(), 1u);
  EXPECT_EQ(why.m_toolChanges[0].m_name, "compiler");
  EXPECT_EQ(why.m_toolChanges[0].m_before, before);
  EXPECT_EQ(why.m_toolChanges[0].m_after, before + 4);
}

// A file under the stamp's name that cannot serve, in the cache folder or
// in a read-only one, is the reason, before any record.
TEST_F(MissReasonTest, AFileThatCannotServeIsDamaged) {
  Compiled("a");
  const fs::path saved = FileOf(m_folder, "a", ".bin");
  const std::vector<char> whole = Read(saved);
  const fs::path shared = m_root / "shared";
  fs::create_directories(shared);
  struct SCase {
    const char* what;
    fs::path at;
    std::vector<char> content;
  };
  const SCase cases[] = {
      {"empty", saved, {}},
      {"cut short", saved, std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"in a read-only folder", shared / saved.filename(),
       std::vector<char>(whole.begin(), whole.end() - 1)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    boost::system::error_code ignored;
    fs::remove(saved, ignored);
    Write(c.at, c.content);
    UseCache({shared.string()});
    EXPECT_EQ(Compiled("a").m_kind, SMissReason::eDamaged);
    fs::remove(c.at, ignored);
  }
}

// The record of this very stamp says nothing of other files: its own file
// was removed since (a cleanup, a user).
TEST_F(MissReasonTest, AFileRemovedSinceItsRecordIsNotCached) {
  Compiled("a");
  fs::remove(FileOf(m_folder, "a", ".bin"));
  EXPECT_EQ(Compiled("a").m_kind, SMissReason::eNotCached);
}

TEST_F(MissReasonTest, CachingOff) {
  m_manager->SetCacheFolders(nullptr, {});
  EXPECT_EQ(Compiled("a").m_kind, SMissReason::eCachingOff);
  EXPECT_TRUE(Files(m_folder).empty());
}

// A host that never shows the reasons turns them off: its misses read no
// record and say nothing; its files still get their records.
TEST_F(MissReasonTest, TurnedOffAMissSaysNothingAndTheRecordsStillComeForLaterRuns) {
  auto* reasons = dynamic_cast<kesh::fwk::IMissReasonSwitch*>(m_manager);
  ASSERT_NE(reasons, nullptr);
  reasons->SetExplainMisses(false);
  EXPECT_EQ(Compiled("a").m_kind, SMissReason::eUnknown);
  SetV(5.0);
  EXPECT_EQ(Compiled("a").m_kind, SMissReason::eUnknown);
  SetV(6.0);
  reasons->SetExplainMisses(true);
  const SMissReason why = Compiled("a");
  EXPECT_EQ(why.m_kind, SMissReason::eChanged);
  EXPECT_EQ(ChangesOf(why), std::vector<std::string>{"v edited"});
}

TEST_F(MissReasonTest, AHitWritesNoRecord) {
  Compiled("a");
  const std::size_t published = m_faults.GetPublishCount();
  EXPECT_EQ(Serve("a").m_how, Reason::eFromCache);
  EXPECT_EQ(m_faults.GetPublishCount(), published);
}

// A damaged or missing record: the same hits and the same compiles, and
// only what the explanation can say is less. The next save writes a whole
// record again.
TEST_F(MissReasonTest, ADamagedOrMissingRecordOnlySaysLess) {
  struct SCase {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    bool changed;  // whether a file of the item is still known
  };
  const SCase cases[] = {
      {"missing", [](const fs::path& record) { fs::remove(record); }, false},
      {"one byte changed",
       [](const fs::path& record) {
         std::vector<char> bytes = Read(record);
         bytes[bytes.size() / 2] ^= 0x20;
         Write(record, bytes);
       },
       true},
      {"empty", [](const fs::path& record) { Write(record, {}); }, true},
      {"a folder",
       [](const fs::path& record) {
         fs::remove(record);
         fs::create_directory(record);
       },
       true},
  };
  double value = 2.0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetV(value += 1.0);
    Compiled("a");
    c.spoil(RecordOf("a"));
    EXPECT_EQ(Serve("a").m_how, Reason::eFromCache);

    SetV(value += 1.0);
    const SMissReason why = Compiled("a");
    EXPECT_EQ(why.m_kind, c.changed ? SMissReason::eChanged : SMissReason::eNotCached);
    EXPECT_FALSE(why.m_changesKnown);
    EXPECT_TRUE(why.m_changes.empty());
    EXPECT_EQ(Serve("a").m_how, Reason::eFromCache);

    boost::system::error_code ignored;
    if (fs::is_directory(RecordOf("a"))) fs::remove(RecordOf("a"), ignored);
  }
  SetV(value += 1.0);
  Compiled("a");
  SetV(value += 1.0);
  EXPECT_EQ(ChangesOf(Compiled("a")), std::vector<std::string>{"v edited"});
}

TEST_F(MissReasonTest, ARecordThatCannotBeWrittenLeavesTheCacheFileServing) {
  Compiled("a");
  const std::uintmax_t fileSize = fs::file_size(FileOf(m_folder, "a", ".bin"));
  fs::remove_all(m_folder);
  UseCache();
  // The first run's counters reach the folder on the upkeep thread, through
  // the same file system: they are written before the space runs short.
  ASSERT_TRUE(
      velmora_test::WaitUntil([&] { return m_manager->IsCacheUpkeepDone(); }, "the cache upkeep"));
  m_faults.SetSpaceLeft(fileSize);  // the cache file fits, its record does not
  Compiled("a");
  m_faults.SetSpaceLeft(velmora_test::CFaultFileSystem::kUnlimited);
  EXPECT_FALSE(fs::exists(RecordOf("a")));
  EXPECT_EQ(Files(m_folder).size(), 1u);  // nothing partial
  EXPECT_EQ(Serve("a").m_how, Reason::eFromCache);
  SetV(7.0);
  EXPECT_EQ(Compiled("a").m_kind, SMissReason::eNotCached);
}

// Records are written on the upkeep thread while the run goes on; a manager
// that goes (as its process ends) has first written every record of its run.
TEST_F(MissReasonTest, AManagerThatGoesHasWrittenEveryRecordOfItsRun) {
  m_faults.SetRemovalsHeld(true);  // the first record's write waits on the upkeep thread
  for (const char* uid : {"a", "b"}) {
    IBinarizationHandle* handle = Handle(uid);
    handle->Binarize(false, true);
    EXPECT_EQ(handle->GetBinarizationStatus(), kesh::fwk::eUpToDate) << uid;
  }
  EXPECT_FALSE(m_manager->IsCacheUpkeepDone());
  EXPECT_FALSE(fs::exists(RecordOf("a")));
  EXPECT_FALSE(fs::exists(RecordOf("b")));
  m_faults.SetRemovalsHeld(false);
  TrackingTest::TearDown();
  for (const char* uid : {"a", "b"}) {
    SCOPED_TRACE(uid);
    const compiler::SExplanationRecord record = RecordRead(uid);
    // The record of the file that the run saved.
    VuskUID id;
    std::memcpy(id.Bytes(), record.m_stamp.m_words, 16);
    char stamp[VuskUID::kTextLength + 1];
    id.GetStr(stamp);
    EXPECT_NE(FileOf(m_folder, uid, ".bin").string().find(stamp), std::string::npos);
  }
}

// What the compile gathered on its worker makes the record only while the
// library is at the version compiled; otherwise the item's holder says it.
TEST_F(MissReasonTest, ACompilesInputsMakeTheRecordOnlyForTheVersionCompiled) {
  IBinarizationHandle* holder = Handle("a");
  holder->Binarize(false, true);
  WaitForRecords();
  const YRSmartPointer<IBinarization> result = Held(holder);
  auto* handle = dynamic_cast<compiler::CBinarizationHandle*>(Handle("a"));
  ASSERT_NE(handle, nullptr);
  const std::uint64_t version = m_accessor.GetSyncVersion();
  ASSERT_GT(version, 1u);
  for (const std::uint64_t compiled : {version, version - 1}) {
    SCOPED_TRACE(compiled);
    fs::remove(FileOf(m_folder, "a", ".bin"));
    kesh::fwk::SCompiledStampInputs inputs;
    inputs.m_syncVersion = compiled;
    inputs.m_inputs.m_items.resize(1);
    inputs.m_inputs.m_items[0].m_uid = "gathered";
    handle->SetCurrentBinarization(result.get(), Reason::eFromCompilation, &inputs);
    WaitForRecords();
    std::vector<std::string> uids;
    for (const kesh::fwk::SStampItem& item : RecordRead("a").m_inputs.m_items) {
      uids.push_back(item.m_uid);
    }
    EXPECT_EQ(uids, (compiled == version ? std::vector<std::string>{"gathered"}
                                         : std::vector<std::string>{"a", "v"}));
  }
}

// Two saves of one name while its write waits write one file, with the
// record of the later save.
TEST_F(MissReasonTest, TheLaterOfTwoSavesWhoseWriteWaitsGivesTheRecord) {
  IBinarizationHandle* holder = Handle("a");
  holder->Binarize(false, true);
  WaitForRecords();
  const YRSmartPointer<IBinarization> result = Held(holder);
  fs::remove(FileOf(m_folder, "a", ".bin"));
  m_faults.SetWritesHeld(true);
  // Taking the holder's result over saves it again: its file is gone.
  auto* handle = dynamic_cast<compiler::CBinarizationHandle*>(Handle("a"));
  ASSERT_NE(handle, nullptr);
  kesh::fwk::SCompiledStampInputs inputs;
  inputs.m_syncVersion = m_accessor.GetSyncVersion();
  inputs.m_inputs.m_items.resize(1);
  inputs.m_inputs.m_items[0].m_uid = "gathered";
  handle->SetCurrentBinarization(result.get(), Reason::eFromCompilation, &inputs);
  m_faults.SetWritesHeld(false);
  WaitForRecords();
  ASSERT_TRUE(fs::is_regular_file(FileOf(m_folder, "a", ".bin")));
  std::vector<std::string> uids;
  for (const kesh::fwk::SStampItem& item : RecordRead("a").m_inputs.m_items) {
    uids.push_back(item.m_uid);
  }
  EXPECT_EQ(uids, std::vector<std::string>{"gathered"});
}

// A result that an edit overtook is still saved under its own stamp, but
// the closure no longer says what it was made from: it gets no record.
TEST_F(MissReasonTest, AResultOfAnOlderStampGetsNoRecord) {
  IBinarizationHandle* holder = Handle("a");
  holder->Binarize(false, true);
  WaitForRecords();
  const YRSmartPointer<IBinarization> older = Held(holder);
  ASSERT_TRUE(older && older->IsValid());
  fs::remove(FileOf(m_folder, "a", ".bin"));
  fs::remove(RecordOf("a"));

  SetV(9.0);
  auto* handle = dynamic_cast<compiler::CBinarizationHandle*>(Handle("a"));
  ASSERT_NE(handle, nullptr);
  handle->SetCurrentBinarization(older.get(), Reason::eFromCompilation);
  WaitForRecords();
  EXPECT_TRUE(fs::is_regular_file(FileOf(m_folder, "a", ".bin")));
  EXPECT_FALSE(fs::exists(RecordOf("a")));
}

}  // namespace
}  // namespace trackingtest
