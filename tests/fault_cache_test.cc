// Faults of the disk cache beyond truncated and empty files: every byte of a
// cache file damaged in turn, read-only folders that hold damaged files, and
// through the fault-injecting file system a read-only file system, a full
// disk, failed reads and a process that dies in the middle of a save, and
// cache roots that cannot be created. Every request must still end in a
// valid result, and nothing may be written where it must not.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "support/fault_file_system.h"
#include "support/test_deadline.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::eUpToDate;
using testfiles::Files;
using testfiles::Read;
using testfiles::Write;

// The check trailer that ends every cache file this build writes.
constexpr std::size_t kTrailerSize = 12;

class CacheFaultTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-cachefault-%%%%-%%%%");
    fs::create_directories(m_root);
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
  }
  void TearDown() override {
    TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  fs::path Folder() const { return m_root / "Velmora" / "binary"; }
  // The cache folder's files once the cache upkeep is idle: it replaces the
  // counters file in the background, through a temporary file beside it.
  std::vector<fs::path> SettledFiles() {
    EXPECT_TRUE(velmora_test::WaitUntil([&] { return m_manager->IsCacheUpkeepDone(); },
                                        "the cache upkeep"));
    return Files(Folder());
  }

  // A fresh handle on "a", waited for with its save: how it was served (or -1).
  int Serve(bool programDatabase = false) {
    const std::size_t before = m_observer.m_set.size();
    IBinarizationHandle* handle = Handle("a", Options(programDatabase));
    handle->Binarize(false, true);
    EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
    YRSmartPointer<IBinarization> held = Held(handle);
    EXPECT_TRUE(held && held->IsValid());
    Drop(handle);
    m_manager->WaitForCacheWrites();
    return m_observer.m_set.size() == before + 1 ? m_observer.m_set.back().second : -1;
  }

  // The saved cache file of "a", made by one compile.
  fs::path SaveOnce(bool programDatabase = false) {
    m_manager->SetCacheFolders(m_root.c_str(), {});
    EXPECT_EQ(Serve(programDatabase), Reason::eFromCompilation);
    const std::vector<fs::path> files = SettledFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }

  // Saves through the fault-injecting file system from now on.
  void UseFaults() {
    m_manager->SetFileSystem(m_faults);
    m_manager->SetCacheFolders(m_root.c_str(), {});
  }
  void EditTheValue(double value) {
    Edit([value](datamodel::CMasterItemLibrary& lib) {
      lib.SetValue("v", {datamodel::ValueType::kFloat, value});
    });
  }

  fs::path m_root;
  velmora_test::CFaultFileSystem m_faults;  // outlives the manager's use of it
};

// Every byte of a real cache file (a compound with a program database)
// changed in turn: none is ever served, each is compiled again and replaced
// by a whole file whose trailer matches.
TEST_F(CacheFaultTest, EveryByteOfACacheFileDamagedInTurn) {
  const fs::path file = SaveOnce(true);
  const std::vector<char> whole = Read(file);
  ASSERT_GT(whole.size(), 16u + kTrailerSize);
  ASSERT_EQ(std::string(whole.end() - kTrailerSize, whole.end() - kTrailerSize + 4), "VCK1");
  for (std::size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(whole.size()));
    for (const unsigned char change : {0x01, 0x80, 0xFF}) {
      std::vector<char> damaged = whole;
      damaged[at] = static_cast<char>(damaged[at] ^ change);
      Write(file, damaged);
      EXPECT_EQ(Serve(true), Reason::eFromCompilation);
      EXPECT_EQ(Read(file), whole);          // replaced whole
      EXPECT_EQ(SettledFiles().size(), 1u);  // no second file, no private file left
    }
  }
}

TEST_F(CacheFaultTest, OlderFilesServeAndBytesAfterTheTrailerAreDamage) {
  const fs::path file = SaveOnce(true);
  const std::vector<char> whole = Read(file);
  // A file of an older build: the stream form alone, no trailer.
  Write(file, std::vector<char>(whole.begin(), whole.end() - kTrailerSize));
  EXPECT_EQ(Serve(true), Reason::eFromCache);
  EXPECT_EQ(Read(file).size(), whole.size() - kTrailerSize);  // served, not rewritten

  for (const char junk : {'\0', 'x'}) {
    std::vector<char> longer = whole;
    longer.push_back(junk);
    Write(file, longer);
    EXPECT_EQ(Serve(true), Reason::eFromCompilation);
    EXPECT_EQ(Read(file), whole);
  }
}

TEST_F(CacheFaultTest, ReadOnlyFoldersAreNeverWritten) {
  const fs::path saved = SaveOnce();
  const std::vector<char> whole = Read(saved);
  const fs::path shared = m_root / "shared";
  fs::create_directories(shared);
  const fs::path copy = shared / saved.filename();
  struct Case {
    const char* what;
    std::vector<char> content;
  };
  std::vector<char> otherStamp = whole;
  otherStamp.back() = static_cast<char>(otherStamp.back() ^ 1);
  const Case cases[] = {
      {"empty", {}},
      {"truncated", std::vector<char>(whole.begin(), whole.begin() + whole.size() / 3)},
      {"of another stamp", otherStamp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(saved);
    Write(copy, c.content);
    m_manager->SetCacheFolders(m_root.c_str(), {shared.string()});
    EXPECT_EQ(Serve(), Reason::eFromCompilation);
    EXPECT_EQ(Read(copy), c.content);     // left as it was
    EXPECT_EQ(Files(shared).size(), 1u);  // nothing added
    EXPECT_EQ(Read(saved), whole);        // the cache folder got the good file
  }
}

TEST_F(CacheFaultTest, ADamagedFileInTheCacheFolderDoesNotHideAGoodSharedOne) {
  const fs::path saved = SaveOnce();
  const std::vector<char> whole = Read(saved);
  const fs::path shared = m_root / "shared";
  fs::create_directories(shared);
  Write(shared / saved.filename(), whole);
  std::vector<char> otherStamp = whole;
  otherStamp.back() = static_cast<char>(otherStamp.back() ^ 1);
  Write(saved, otherStamp);
  m_manager->SetCacheFolders(m_root.c_str(), {shared.string()});
  EXPECT_EQ(Serve(), Reason::eFromCache);
  EXPECT_EQ(Read(saved), whole);  // replaced by the good file
}

TEST_F(CacheFaultTest, ACacheRootOnAReadOnlyFileSystem) {
  const fs::path saved = SaveOnce();
  UseFaults();
  m_faults.SetReadOnly(true);

  // The folder exists: the file in it serves; an edit's new result cannot
  // be saved, and is compiled every time, with nothing written.
  EXPECT_EQ(Serve(), Reason::eFromCache);
  EditTheValue(9.0);
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  EXPECT_EQ(SettledFiles(), std::vector<fs::path>{saved});

  // A root whose folder does not exist cannot be made there.
  m_manager->SetCacheFolders((m_root / "elsewhere").c_str(), {});
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  EXPECT_FALSE(fs::exists(m_root / "elsewhere"));
}

// A full disk, failed reads and a save whose process dies: no partial file
// is ever left under a name or served, and the next save that can write
// leaves the whole file.
TEST_F(CacheFaultTest, FullDiskFailedReadsAndADeadSaveLeaveNothingPartial) {
  const fs::path first = SaveOnce();
  const std::vector<char> whole = Read(first);
  UseFaults();
  struct Case {
    const char* what;
    void (velmora_test::CFaultFileSystem::*fault)(std::uint64_t);
  };
  double value = 10.0;
  for (const Case& c : {Case{"a full disk", &velmora_test::CFaultFileSystem::SetSpaceLeft},
                        Case{"a save that dies", &velmora_test::CFaultFileSystem::SetDeathAfter}}) {
    SCOPED_TRACE(c.what);
    for (const std::uint64_t bytes :
         {std::uint64_t{0}, std::uint64_t{1}, whole.size() / 2, std::uint64_t{whole.size() - 1}}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes");
      EditTheValue(value += 1.0);
      (m_faults.*c.fault)(bytes);
      const unsigned long long failedBefore = m_manager->GetFailedSaveCount();
      EXPECT_EQ(Serve(), Reason::eFromCompilation);
      EXPECT_EQ(SettledFiles(), std::vector<fs::path>{first});  // nothing partial, nothing else
      EXPECT_EQ(m_manager->GetFailedSaveCount(), failedBefore + 1);
      (m_faults.*c.fault)(velmora_test::CFaultFileSystem::kUnlimited);
      EXPECT_EQ(Serve(), Reason::eFromCompilation);  // saved whole this time
      EXPECT_EQ(SettledFiles().size(), 2u);
      EXPECT_EQ(Serve(), Reason::eFromCache);
      for (const fs::path& file : SettledFiles()) {
        if (file != first) fs::remove(file);
      }
    }
  }

  EXPECT_EQ(m_manager->GetFirstSaveError(), ENOSPC);  // the first failure was the full disk

  // Reads that fail are misses: compiled, never a failed handle.
  m_faults.SetReadsFail(true);
  EditTheValue(2.0);  // the value of the first file again
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  m_faults.SetReadsFail(false);
  EXPECT_EQ(Serve(), Reason::eFromCache);
  EXPECT_EQ(Read(first), whole);
}

TEST_F(CacheFaultTest, CacheRootsThatCannotBeCreated) {
  const fs::path file = m_root / "a-file";
  Write(file, {'x'});
  const fs::path loop = m_root / "loop";
  fs::create_symlink(loop, loop);
  const std::string roots[] = {(file / "below").string(), (m_root / std::string(300, 'n')).string(),
                               (loop / "inside").string()};
  for (const std::string& root : roots) {
    SCOPED_TRACE(root.substr(0, 80));
    m_manager->SetCacheFolders(root.c_str(), {});
    EXPECT_EQ(Serve(), Reason::eFromCompilation);
    EXPECT_EQ(Serve(), Reason::eFromCompilation);  // nothing was saved anywhere
  }
  std::vector<std::string> left;
  for (const fs::path& entry : Files(m_root)) left.push_back(entry.filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a-file", "loop"}));
}

}  // namespace
}  // namespace trackingtest
