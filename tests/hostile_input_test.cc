// Hostile input through the manager, end to end: item names that look like
// paths, broken libraries (cycles, missing or wrong dependencies, duplicate
// node ids), huge graphs, chains of instances 100 000 deep, links and
// special files planted under the names of the raw code file and of a cache
// file, and files of another user in the cache folder. Nothing may crash or
// hang, every bad item must end in a failed result with a message, nothing
// planted may be served, and nothing may be written outside the cache folder
// and the private temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fifo_deadline.h"
#include "file_helpers.h"
#include "support/test_deadline.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::eFailed;
using kesh::fwk::eUpToDate;

// Messages are recorded only when this is set before the first message list
// asks; set it before any test runs.
const bool kRecording = ::setenv("VELMORA_ENABLE_GRAPH_EDITING", "1", 1) == 0;

std::string Uid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "0000000%d-0000-4000-8000-00000000000%d", n % 10, n % 10);
  return text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> MessagesOf(const IBinarization& result) {
  std::vector<std::string> texts;
  const kesh::fwk::IBinarizationMessages* messages = result.GetMessages();
  for (std::uint64_t i = 0; i < messages->NbMessages(); ++i)
    texts.push_back(messages->GetMessage(i));
  return texts;
}

// A scratch folder holding the cache root, the temporary folder (TMPDIR,
// set before the pool's workers start) and an outside folder that nothing
// may touch.
class HostileInputTest : public TrackingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRecording);
    m_scratch = fs::temp_directory_path() / fs::unique_path("velmora-hostile-%%%%-%%%%");
    fs::create_directories(Temporary());
    fs::create_directories(Outside());
    if (const char* old = std::getenv("TMPDIR")) m_oldTemporary = old;
    ::setenv("TMPDIR", Temporary().c_str(), 1);
    TrackingTest::SetUp();
    m_manager->SetCacheFolders(CacheRoot().c_str(), {});
  }
  void TearDown() override {
    TrackingTest::TearDown();
    if (m_oldTemporary.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", m_oldTemporary.c_str(), 1);
    boost::system::error_code ignored;
    fs::remove_all(m_scratch, ignored);
  }

  fs::path CacheRoot() const { return m_scratch / "cache"; }
  fs::path CacheFolder() const { return CacheRoot() / "Velmora" / "binary"; }
  fs::path Temporary() const { return m_scratch / "tmp"; }
  fs::path PrivateTemporary() const {
    return Temporary() / ("velmora-" + std::to_string(::geteuid()));
  }
  fs::path Outside() const { return m_scratch / "outside"; }
  fs::path ReadOnly() const { return m_scratch / "shared"; }

  // Every file under the scratch folder, as a path relative to it.
  std::vector<std::string> AllFiles() const {
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(m_scratch), end; it != end; ++it) {
      if (!fs::is_directory(it->symlink_status()))
        files.push_back(fs::relative(it->path(), m_scratch).string());
    }
    return files;
  }

  // Binarizes a fresh handle on uid, waiting; the result it holds.
  // A fresh handle's request, with the explanation record of what it saved
  // written (on the cache upkeep thread).
  YRSmartPointer<IBinarization> BinarizeFresh(const std::string& uid) {
    IBinarizationHandle* handle = Handle(uid);
    YRSmartPointer<IBinarization> result;
    EXPECT_TRUE(handle->Binarize(result, false)) << uid;
    Drop(handle);
    EXPECT_TRUE(velmora_test::WaitUntil([&] { return m_manager->IsCacheUpkeepDone(); },
                                        "the cache upkeep"));
    return result;
  }

  // Compiles a compound once and takes its cache file out of the cache
  // folder: the file's name and content, to plant elsewhere.
  struct SCacheFile {
    fs::path m_name;
    std::string m_content;
  };
  SCacheFile TakeCacheFile() {
    Add(Value("v", 2.0));
    Add(Scale(Uid(1), {"v"}));
    BinarizeFresh(Uid(1));
    const std::vector<fs::path> saved = testfiles::Files(CacheFolder());
    EXPECT_EQ(saved.size(), 1u);
    if (saved.size() != 1) return SCacheFile();
    SCacheFile file{saved[0].filename(), ReadText(saved[0])};
    fs::remove(saved[0]);
    return file;
  }

  fs::path m_scratch;
  std::string m_oldTemporary;
};

TEST_F(HostileInputTest, ItemNamesThatLookLikePathsStayOneFileInTheCacheFolder) {
  const std::string names[] = {"a/b",
                               "..\\..\\up",
                               "..",
                               "../../../../etc/passwd",
                               "/absolute",
                               std::string("nul\0byte", 8),
                               "tab\tand\nnewline\x01\x7f",
                               std::string(1000, 'x'),
                               std::string(1000, '/')};
  Add(Value("v", 2.0));
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    datamodel::ItemData item = Scale(Uid(++n), {"v"});
    item.m_name = name;
    Add(item);
    const std::size_t before = m_observer.m_set.size();
    YRSmartPointer<IBinarization> compiled = BinarizeFresh(item.m_uid);
    ASSERT_TRUE(compiled && compiled->IsValid());
    YRSmartPointer<IBinarization> cached = BinarizeFresh(item.m_uid);
    ASSERT_EQ(m_observer.m_set.size(), before + 2);
    EXPECT_EQ(m_observer.m_set[before].second, Reason::eFromCompilation);
    EXPECT_EQ(m_observer.m_set[before + 1].second, Reason::eFromCache);
  }
  // One cache file and one explanation record per item directly in the
  // cache folder, one code file per item in the private temporary folder,
  // and nothing else anywhere.
  std::size_t cacheFiles = 0, records = 0, codeFiles = 0;
  for (const std::string& file : AllFiles()) {
    const fs::path path(file);
    const bool inCacheFolder = path.parent_path() == fs::relative(CacheFolder(), m_scratch);
    if (inCacheFolder && path.extension() == ".bin") {
      ++cacheFiles;
    } else if (inCacheFolder && testfiles::IsExplanationRecord(path)) {
      ++records;
    } else if (path.parent_path() == fs::relative(PrivateTemporary(), m_scratch) &&
               path.extension() == ".bin") {
      ++codeFiles;
    } else {
      ADD_FAILURE() << "unexpected file " << file;
    }
  }
  EXPECT_EQ(cacheFiles, std::size(names));
  EXPECT_EQ(records, std::size(names));
  EXPECT_EQ(codeFiles, std::size(names));
}

TEST_F(HostileInputTest, BrokenLibrariesGiveFailedResultsWithAMessage) {
  struct Case {
    const char* what;
    std::vector<datamodel::ItemData> items;  // the first is binarized
    const char* message;
  };
  datamodel::ItemData selfInstance = Scale("self", {});
  selfInstance.m_graph.m_nodes.push_back(MakeNode("i", "instance", {{"x", {"x", "value"}}}));
  selfInstance.m_graph.m_nodes.back().m_ref = "self";
  datamodel::ItemData loopA = Scale("loopA", {}), loopB = Scale("loopB", {});
  loopA.m_graph.m_nodes.push_back(MakeNode("i", "instance", {{"x", {"x", "value"}}}));
  loopA.m_graph.m_nodes.back().m_ref = "loopB";
  loopB.m_graph.m_nodes.push_back(MakeNode("i", "instance", {{"x", {"x", "value"}}}));
  loopB.m_graph.m_nodes.back().m_ref = "loopA";
  datamodel::ItemData nodeCycle = Scale("nodes", {});
  nodeCycle.m_graph.m_nodes.push_back(MakeNode("p", "neg", {{"a", {"q", "value"}}}));
  nodeCycle.m_graph.m_nodes.push_back(MakeNode("q", "neg", {{"a", {"p", "value"}}}));
  datamodel::ItemData missingInstance = Scale("lonely", {});
  missingInstance.m_graph.m_nodes.push_back(MakeNode("i", "instance", {{"x", {"x", "value"}}}));
  missingInstance.m_graph.m_nodes.back().m_ref = "nowhere";
  datamodel::ItemData duplicateNode = Scale("twice", {"v"});
  duplicateNode.m_graph.m_nodes.push_back(duplicateNode.m_graph.m_nodes.front());

  const Case cases[] = {
      {"instance of itself", {selfInstance}, "instance cycle: self -> self"},
      {"instance cycle", {loopA, loopB}, "instance cycle: loopA -> loopB -> loopA"},
      {"cycle of nodes", {nodeCycle}, "cycle"},
      {"read of a missing value", {Scale("reader", {"gone"})}, "references missing item 'gone'"},
      {"instance of a missing compound", {missingInstance}, "references missing item 'nowhere'"},
      {"read of a compound",
       {Scale("readsCompound", {"v", "other"}), Scale("other", {})},
       "not a value item"},
      {"duplicate node id", {duplicateNode}, "duplicate node id"},
      {"unknown operation", {Broken("broken")}, "unknown operation 'frobnicate'"},
  };
  Add(Value("v", 1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const datamodel::ItemData& item : c.items) Add(item);
    IBinarizationHandle* handle = Handle(c.items.front().m_uid);
    YRSmartPointer<IBinarization> result;
    ASSERT_TRUE(handle->Binarize(result, false));
    EXPECT_FALSE(result->IsValid());
    EXPECT_EQ(handle->GetBinarizationStatus(), eFailed);
    const std::vector<std::string> messages = MessagesOf(*result);
    bool named = false;
    for (const std::string& text : messages)
      named = named || text.find(c.message) != std::string::npos;
    EXPECT_TRUE(named) << testing::PrintToString(messages);
    Drop(handle);
    Edit([&](datamodel::CMasterItemLibrary& lib) {
      for (const datamodel::ItemData& item : c.items) lib.RemoveItem(item.m_uid);
    });
  }
}

TEST_F(HostileInputTest, AMissingDependencyAddedLaterIsPickedUp) {
  Add(Scale("a", {"late"}));
  IBinarizationHandle* handle = Handle("a");
  handle->EnableAutoCompiling(CBinarizationStamp());
  PumpUntilIdle();
  ASSERT_EQ(handle->GetBinarizationStatus(), eFailed);

  Add(Value("late", 3.0));
  PumpUntilIdle();
  EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
  EXPECT_TRUE(handle->IsUpToDate());
}

TEST_F(HostileInputTest, HugeGraphsCompileWithoutCrashing) {
  // A chain of 20 000 nodes in one compound.
  datamodel::ItemData wide = Scale("wide", {});
  std::vector<datamodel::Node>& nodes = wide.m_graph.m_nodes;
  datamodel::Node output = nodes.back();
  nodes.pop_back();
  std::string last = "x";
  for (int i = 0; i < 20000; ++i) {
    const std::string id = "n" + std::to_string(i);
    nodes.push_back(MakeNode(id, "neg", {{"a", {last, "value"}}}));
    last = id;
  }
  output.m_inputs = {{"value", {last, "value"}}};
  nodes.push_back(output);
  Add(wide);
  YRSmartPointer<IBinarization> result = BinarizeFresh("wide");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->IsValid()) << testing::PrintToString(MessagesOf(*result));

  // Compounds instancing each other 1 500 deep.
  const int depth = 1500;
  for (int i = 0; i < depth; ++i) {
    datamodel::ItemData item = Scale("deep" + std::to_string(i), {});
    if (i > 0) {
      item.m_graph.m_nodes.pop_back();
      datamodel::Node instance = MakeNode("i", "instance", {{"x", {"x", "value"}}});
      instance.m_ref = "deep" + std::to_string(i - 1);
      item.m_graph.m_nodes.push_back(instance);
      datamodel::Node y = MakeNode("y", "output", {{"value", {"i", "y"}}});
      y.m_name = "y";
      item.m_graph.m_nodes.push_back(y);
    }
    Add(item);
  }
  result = BinarizeFresh("deep" + std::to_string(depth - 1));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->IsValid()) << testing::PrintToString(MessagesOf(*result));
}

TEST_F(HostileInputTest, AChainOfAHundredThousandInstancesIsRefusedByNameAndFollowedWhole) {
  // Handles on links of one chain of 100 000 compounds, binarized at once on
  // the pool's workers: the links that head chains longer than a program
  // holds are refused, naming the compound where the chain goes too deep;
  // the longest chain a program holds compiles. Each closure reaches the
  // value read at the far end of the chain.
  struct SCase {
    std::size_t m_link;
    const char* m_error;  // null: compiles
  };
  const SCase cases[] = {
      {99999, "compound 'c34465' node 'inner': instance chain deeper than 65535 (from 'c99999')"},
      {70000, "compound 'c4466' node 'inner': instance chain deeper than 65535 (from 'c70000')"},
      {65534, nullptr},
      {1000, nullptr},
  };
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.AddItem(Value("v", 2.0));
    for (const datamodel::ItemData& item : InstanceChain("c", 100000, {"v"})) library.AddItem(item);
  });
  std::vector<IBinarizationHandle*> handles;
  for (const SCase& c : cases) {
    handles.push_back(Handle("c" + std::to_string(c.m_link)));
    handles.back()->Binarize(false, false);
  }
  PumpUntilIdle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].m_link);
    const YRSmartPointer<IBinarization> result = Held(handles[i]);
    ASSERT_TRUE(result);
    EXPECT_TRUE(handles[i]->IsUpToDate());
    if (cases[i].m_error == nullptr) {
      EXPECT_TRUE(result->IsValid()) << testing::PrintToString(MessagesOf(*result));
      EXPECT_EQ(handles[i]->GetBinarizationStatus(), eUpToDate);
    } else {
      EXPECT_FALSE(result->IsValid());
      EXPECT_EQ(handles[i]->GetBinarizationStatus(), eFailed);
      const std::vector<std::string> messages = MessagesOf(*result);
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.front(), cases[i].m_error);
    }
  }

  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v", datamodel::Value{datamodel::ValueType::kFloat, 3.0});
  });
  for (IBinarizationHandle* handle : handles) EXPECT_FALSE(handle->IsUpToDate());
}

TEST_F(HostileInputTest, LinksPlantedUnderTheCodeFileAndCacheFileNamesAreNotFollowed) {
  Add(Value("v", 2.0));
  Add(Scale(Uid(1), {"v"}));
  // Learn the names of the cache file and its explanation record, then
  // empty the folders.
  BinarizeFresh(Uid(1));
  const std::vector<fs::path> saved = testfiles::Files(CacheFolder());
  ASSERT_EQ(saved.size(), 1u);
  const fs::path cacheFile = saved[0];
  const fs::path record = CacheFolder() / ("COMPOUND_" + Uid(1) + "_Linux64__vm.explain");
  const fs::path codeFile = PrivateTemporary() / (Uid(1) + ".bin");
  ASSERT_TRUE(fs::is_regular_file(codeFile));
  ASSERT_TRUE(fs::is_regular_file(record));
  fs::remove(cacheFile);
  fs::remove(record);
  fs::remove(codeFile);

  const fs::path victim = Outside() / "victim";
  std::ofstream(victim.string()) << "precious";
  const fs::path dangling = Outside() / "created-through-a-link";
  struct Case {
    const char* what;
    fs::path target;
  };
  const Case cases[] = {{"to a file", victim}, {"to nothing", dangling}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& name : {codeFile, cacheFile, record}) fs::create_symlink(c.target, name);
    YRSmartPointer<IBinarization> result = BinarizeFresh(Uid(1));
    ASSERT_TRUE(result && result->IsValid());
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_FALSE(fs::exists(dangling));
    // Replaced, not followed.
    for (const fs::path& name : {codeFile, cacheFile, record}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
    }
    boost::system::error_code ignored;
    for (const fs::path& name : {codeFile, cacheFile, record}) fs::remove(name, ignored);
  }
}

// Puts a socket at path (bound under a short name first: a socket's path
// is limited to about 100 bytes, less than a cache file's).
void MakeSocket(const fs::path& path, const fs::path& shortFolder) {
  const fs::path bound = shortFolder / "s";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(bound.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, bound.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  fs::rename(bound, path);
}

// What lies at path, without following a link.
fs::file_type KindAt(const fs::path& path) { return fs::symlink_status(path).type(); }

// Every entry under folder with its content (a link as its target), so that
// a test can show that nothing there changed.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const fs::path& path = it->path();
    entries[path.string()] = fs::is_symlink(path)        ? "-> " + fs::read_symlink(path).string()
                             : fs::is_regular_file(path) ? ReadText(path)
                                                         : "(other)";
  }
  return entries;
}

// A special file, a link or an over-long file under a cache name, in the
// cache folder or in a read-only folder, is not cached: the request
// compiles at once, nothing outside is read or written, the cache folder's
// name is replaced by the next save (a folder cannot be, and stays), and a
// read-only folder is left as it was. The links and the over-long file
// begin with the item's real cache file, so that reading them would serve.
TEST_F(HostileInputTest, SpecialFilesAndLinksUnderACacheNameAreNotCached) {
  const SCacheFile saved = TakeCacheFile();
  ASSERT_FALSE(saved.m_content.empty());
  const fs::path name = saved.m_name;
  const std::string& valid = saved.m_content;
  const fs::path outsideFile = Outside() / "forged.bin";
  std::ofstream(outsideFile.string(), std::ios::binary) << valid;
  fs::create_directories(ReadOnly());
  const std::map<std::string, std::string> outside = Snapshot(Outside());

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool replaceable;  // by the next save, in the cache folder
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, true},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, false},
      {"a link to a file outside", [&](const fs::path& at) { fs::create_symlink(outsideFile, at); },
       true},
      {"a sparse file of 4 GiB and more",
       [&](const fs::path& at) {
         std::ofstream(at.string(), std::ios::binary) << valid;
         // Past 4 GiB by the real file's length: a size kept in 32 bits
         // would read just the real file.
         fs::resize_file(at, (std::uint64_t{1} << 32) + valid.size());
       },
       true},
      {"a socket", [&](const fs::path& at) { MakeSocket(at, Temporary()); }, true},
  };
  for (const bool inCacheFolder : {true, false}) {
    const fs::path folder = inCacheFolder ? CacheFolder() : ReadOnly();
    m_manager->SetCacheFolders(CacheRoot().c_str(), {ReadOnly().string()});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inCacheFolder ? " in the cache folder" : " read-only"));
      const fs::path at = folder / name;
      c.plant(at);
      const fs::file_type planted = KindAt(at);
      {
        testfiles::CFifoDeadline deadline(at.string());
        const std::size_t before = m_observer.m_set.size();
        YRSmartPointer<IBinarization> result = BinarizeFresh(Uid(1));
        ASSERT_TRUE(result && result->IsValid());
        EXPECT_FALSE(deadline.Passed()) << "waited on the FIFO";
        ASSERT_EQ(m_observer.m_set.size(), before + 1);
        EXPECT_EQ(m_observer.m_set[before].second, Reason::eFromCompilation);
      }
      EXPECT_EQ(Snapshot(Outside()), outside);
      if (inCacheFolder && c.replaceable) {
        // Looked at before it is read: it may still be the FIFO or 4 GiB.
        const bool replaced = KindAt(at) == fs::regular_file && fs::file_size(at) == valid.size();
        EXPECT_TRUE(replaced && ReadText(at) == valid) << "not replaced by the save";
      } else {
        EXPECT_EQ(KindAt(at), planted);
      }
      boost::system::error_code ignored;
      fs::remove(at, ignored);
      fs::remove(CacheFolder() / name, ignored);
    }
  }
}

// The cache folder is the user's own: in one that others can write to, a
// file of another user under a cache name is not served, and the next save
// replaces it. In a read-only folder, trusted as configured, it serves.
TEST_F(HostileInputTest, AFileOfAnotherUserServesOnlyFromAReadOnlyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const SCacheFile saved = TakeCacheFile();
  ASSERT_FALSE(saved.m_content.empty());
  const fs::path name = saved.m_name;
  const std::string& valid = saved.m_content;
  fs::create_directories(ReadOnly());
  ASSERT_EQ(::chmod(CacheFolder().c_str(), 01777), 0);
  const uid_t nobody = 65534;

  for (const bool inCacheFolder : {true, false}) {
    SCOPED_TRACE(inCacheFolder ? "in the cache folder" : "in a read-only folder");
    m_manager->SetCacheFolders(CacheRoot().c_str(), {ReadOnly().string()});
    const fs::path at = (inCacheFolder ? CacheFolder() : ReadOnly()) / name;
    std::ofstream(at.string(), std::ios::binary) << valid;
    ASSERT_EQ(::chown(at.c_str(), nobody, nobody), 0);
    const std::size_t before = m_observer.m_set.size();
    BinarizeFresh(Uid(1));
    ASSERT_EQ(m_observer.m_set.size(), before + 1);
    EXPECT_EQ(m_observer.m_set[before].second,
              inCacheFolder ? Reason::eFromCompilation : Reason::eFromCache);
    struct stat info;
    ASSERT_EQ(::stat((CacheFolder() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << "the cache folder holds another user's file";
    boost::system::error_code ignored;
    fs::remove(at, ignored);
    fs::remove(CacheFolder() / name, ignored);
  }
}

}  // namespace
}  // namespace trackingtest
