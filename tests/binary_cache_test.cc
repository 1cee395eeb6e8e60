// The disk cache through the manager: folders, saving, loading, read-only
// folders, and damaged or partial files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::eUpToDate;
using testfiles::Files;
using testfiles::Read;
using testfiles::Write;

class CacheTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-cache-%%%%-%%%%");
    m_folder = m_root / "Velmora" / "binary";
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
  }
  void TearDown() override {
    TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  void UseCache(const std::vector<std::string>& readFolders = {}) {
    m_manager->SetCacheFolders(m_root.string().c_str(), readFolders);
  }

  // Binarizes a fresh handle on "a" and returns how it was served, once
  // its save is written.
  std::vector<Reason> ServeFreshHandle() {
    const std::size_t before = m_observer.m_set.size();
    IBinarizationHandle* handle = Handle("a");
    handle->Binarize(false, true);
    EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
    m_manager->WaitForCacheWrites();
    std::vector<Reason> reasons;
    for (std::size_t i = before; i < m_observer.m_set.size(); ++i) {
      reasons.push_back(m_observer.m_set[i].second);
    }
    Drop(handle);  // the tracked asset ends with its last handle
    return reasons;
  }

  fs::path m_root;
  fs::path m_folder;
};

TEST_F(CacheTest, SetCacheFoldersCreatesTheFolderAndANullRootTurnsTheCacheOff) {
  UseCache();
  EXPECT_TRUE(fs::is_directory(m_folder));

  m_manager->SetCacheFolders(nullptr, {m_folder.string()});
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCompilation});
  EXPECT_TRUE(Files(m_folder).empty());  // nothing written while off
}

TEST_F(CacheTest, SavedResultServesTheNextRequestWithoutACompile) {
  UseCache();
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCompilation});
  const std::vector<fs::path> files = Files(m_folder);
  ASSERT_EQ(files.size(), 1u);  // one whole file, no temporary left behind
  EXPECT_EQ(files[0].extension(), ".bin");
  EXPECT_GT(fs::file_size(files[0]), 70u);

  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCache});
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCompilation), 1u);
}

TEST_F(CacheTest, TwoHandlesReceivingOneResultWriteOneFile) {
  UseCache();
  IBinarizationHandle* first = Handle("a");
  IBinarizationHandle* second = Handle("a");
  first->Binarize(false, false);
  second->Binarize(false, false);
  PumpUntilIdle();
  EXPECT_EQ(second->GetBinarizationStatus(), eUpToDate);
  m_manager->WaitForCacheWrites();
  EXPECT_EQ(Files(m_folder).size(), 1u);
}

TEST_F(CacheTest, AnEditMakesTheOldFileUnusable) {
  UseCache();
  ServeFreshHandle();
  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("v", {datamodel::ValueType::kFloat, 8.0});
  });
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCompilation});
  EXPECT_EQ(Files(m_folder).size(), 2u);
}

TEST_F(CacheTest, ReadOnlyFolderServesAndIsCopiedIntoTheCacheFolder) {
  UseCache();
  ServeFreshHandle();
  const fs::path saved = Files(m_folder).at(0);
  const fs::path shared = m_root / "shared";
  const fs::path empty = m_root / "empty";
  fs::create_directories(shared);
  fs::create_directories(empty);
  fs::copy_file(saved, shared / saved.filename());
  fs::remove(saved);

  // Found in the second read folder after the cache folder and the first.
  UseCache({(m_root / "missing").string(), empty.string(), shared.string()});
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCache});
  EXPECT_TRUE(fs::exists(saved));
}

TEST_F(CacheTest, ReadFolderWorksWhenTheCacheFolderCannotBeMade) {
  UseCache();
  ServeFreshHandle();
  const fs::path saved = Files(m_folder).at(0);
  const fs::path shared = m_root / "shared";
  fs::create_directories(shared);
  fs::rename(saved, shared / saved.filename());

  const fs::path blocker = m_root / "not-a-folder";
  Write(blocker, {'x'});
  m_manager->SetCacheFolders(blocker.string().c_str(), {shared.string()});
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCache});
  EXPECT_TRUE(Files(m_folder).empty());  // not writable: nothing saved
}

TEST_F(CacheTest, DamagedFilesAreRecompiledAndReplaced) {
  UseCache();
  ServeFreshHandle();
  const fs::path saved = Files(m_folder).at(0);
  const std::vector<char> whole = Read(saved);

  struct Case {
    const char* what;
    std::vector<char> content;
  };
  std::vector<char> otherStamp = whole;
  otherStamp.back() = static_cast<char>(otherStamp.back() ^ 0x5A);
  const Case cases[] = {
      {"zero-length", {}},
      {"truncated", std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"of another stamp", otherStamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(saved, c.content);
    EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCompilation});
    EXPECT_EQ(Read(saved), whole);
    EXPECT_EQ(Files(m_folder).size(), 1u);
  }
}

TEST_F(CacheTest, SaveKilledInTheMiddleLeavesNoPartialFile) {
  UseCache();
  // In a child process (forked before any worker thread exists): compile
  // once without the cache to learn the sizes, then limit the size of files
  // the child may write to more than the raw code file written by the
  // compile and less than the cache file, so that SIGXFSZ kills it in the
  // middle of writing the cache file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    m_manager->SetCacheFolders(nullptr, {});
    IBinarizationHandle* handle = Handle("a");
    YRSmartPointer<IBinarization> result;
    if (!handle->Binarize(result, false) || !result->IsValid()) _exit(1);
    std::vector<unsigned char> stream;
    kesh::fwk::ByteOutputStream out(stream);
    result->SerializeToStream(out);
    const rlim_t codeLength = result->GetBlock()->Length();
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = codeLength + (stream.size() - codeLength) / 2;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    UseCache();
    handle->Binarize(true, true);     // compiles again, then queues the save
    m_manager->WaitForCacheWrites();  // killed while the save is written
    _exit(0);                         // not reached when the save is killed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  for (const fs::path& file : Files(m_folder)) {
    EXPECT_NE(file.extension(), ".bin") << "a partial cache file was left: " << file;
  }
  // The next run compiles and saves the whole file.
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCompilation});
  EXPECT_EQ(ServeFreshHandle(), std::vector<Reason>{Reason::eFromCache});
}

}  // namespace
}  // namespace trackingtest
