// Faults of the disk cache beyond truncated and empty files: every byte of a
// cache file damaged in turn, read-only folders that hold damaged files, a
// cache root on a file system mounted read-only (when the machine lets the
// test mount one), and cache roots that cannot be created. Every request
// must still end in a valid result, and nothing may be written where it
// must not.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <boost/filesystem.hpp>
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
    if (m_mounted) umount2(m_root.c_str(), MNT_DETACH);
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  fs::path Folder() const { return m_root / "Velmora" / "binary"; }

  // A fresh handle on "a", waited for: how it was served (or -1).
  int Serve() {
    const std::size_t before = m_observer.m_set.size();
    IBinarizationHandle* handle = Handle("a");
    handle->Binarize(false, true);
    EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
    YRSmartPointer<IBinarization> held = Held(handle);
    EXPECT_TRUE(held && held->IsValid());
    Drop(handle);
    return m_observer.m_set.size() == before + 1 ? m_observer.m_set.back().second : -1;
  }

  // The saved cache file of "a", made by one compile.
  fs::path SaveOnce() {
    m_manager->SetCacheFolders(m_root.c_str(), {});
    EXPECT_EQ(Serve(), Reason::eFromCompilation);
    const std::vector<fs::path> files = Files(Folder());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }

  fs::path m_root;
  bool m_mounted = false;
};

TEST_F(CacheFaultTest, EveryByteOfACacheFileDamagedInTurn) {
  const fs::path file = SaveOnce();
  const std::vector<char> whole = Read(file);
  ASSERT_GT(whole.size(), 16u);
  std::size_t fromCache = 0, recompiled = 0;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(whole.size()));
    std::vector<char> damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    Write(file, damaged);
    const int reason = Serve();
    if (at >= whole.size() - 16) {
      // A damaged stamp never serves, and the file is replaced whole.
      EXPECT_EQ(reason, Reason::eFromCompilation);
      EXPECT_EQ(Read(file), whole);
    }
    if (reason == Reason::eFromCache) ++fromCache;
    if (reason == Reason::eFromCompilation) ++recompiled;
    EXPECT_EQ(Files(Folder()).size(), 1u);  // no second file, no private file left
  }
  EXPECT_EQ(fromCache + recompiled, whole.size());
  // The stream form has no checksum: a damaged byte of code or of a message
  // reads as another valid result and serves. Say how many did.
  std::printf("cache file of %zu bytes: %zu damaged forms served from the cache, %zu recompiled\n",
              whole.size(), fromCache, recompiled);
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

TEST_F(CacheFaultTest, ACacheRootOnAReadOnlyFileSystem) {
  const fs::path saved = SaveOnce();
  const std::vector<char> whole = Read(saved);
  if (mount("velmora-test", m_root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
    GTEST_SKIP() << "this machine does not let the test mount a file system";
  m_mounted = true;
  fs::create_directories(Folder());
  Write(Folder() / saved.filename(), whole);
  ASSERT_EQ(mount(nullptr, m_root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

  // The folder exists: the file in it serves; an edit's new result cannot
  // be saved, and is compiled every time, with nothing written.
  m_manager->SetCacheFolders(m_root.c_str(), {});
  EXPECT_EQ(Serve(), Reason::eFromCache);
  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("v", {datamodel::ValueType::kFloat, 9.0});
  });
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  EXPECT_EQ(Files(Folder()).size(), 1u);

  // A root whose folder does not exist cannot be made there.
  m_manager->SetCacheFolders((m_root / "elsewhere").c_str(), {});
  EXPECT_EQ(Serve(), Reason::eFromCompilation);
  EXPECT_FALSE(fs::exists(m_root / "elsewhere"));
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
