// Hostile input through the manager, end to end: item names that look like
// paths, broken libraries (cycles, missing or wrong dependencies, duplicate
// node ids), huge graphs, and links planted under the names of the raw code
// file and of a cache file. Nothing may crash, every bad item must end in a
// failed result with a message, and nothing may be written outside the
// cache folder and the temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
  YRSmartPointer<IBinarization> BinarizeFresh(const std::string& uid) {
    IBinarizationHandle* handle = Handle(uid);
    YRSmartPointer<IBinarization> result;
    EXPECT_TRUE(handle->Binarize(result, false)) << uid;
    Drop(handle);
    return result;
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
  // One cache file per item directly in the cache folder, one code file per
  // item in the private temporary folder, and nothing else anywhere.
  std::size_t cacheFiles = 0, codeFiles = 0;
  for (const std::string& file : AllFiles()) {
    const fs::path path(file);
    if (path.parent_path() == fs::relative(CacheFolder(), m_scratch) &&
        path.extension() == ".bin") {
      ++cacheFiles;
    } else if (path.parent_path() == fs::relative(PrivateTemporary(), m_scratch) &&
               path.extension() == ".bin") {
      ++codeFiles;
    } else {
      ADD_FAILURE() << "unexpected file " << file;
    }
  }
  EXPECT_EQ(cacheFiles, std::size(names));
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

TEST_F(HostileInputTest, LinksPlantedUnderTheCodeFileAndCacheFileNamesAreNotFollowed) {
  Add(Value("v", 2.0));
  Add(Scale(Uid(1), {"v"}));
  // Learn the cache file's name, then empty the folders.
  BinarizeFresh(Uid(1));
  std::vector<fs::path> saved;
  for (fs::directory_iterator it(CacheFolder()), end; it != end; ++it) saved.push_back(it->path());
  ASSERT_EQ(saved.size(), 1u);
  const fs::path cacheFile = saved[0];
  const fs::path codeFile = PrivateTemporary() / (Uid(1) + ".bin");
  ASSERT_TRUE(fs::is_regular_file(codeFile));
  fs::remove(cacheFile);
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
    fs::create_symlink(c.target, codeFile);
    fs::create_symlink(c.target, cacheFile);
    YRSmartPointer<IBinarization> result = BinarizeFresh(Uid(1));
    ASSERT_TRUE(result && result->IsValid());
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_FALSE(fs::exists(dangling));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(codeFile)));  // replaced, not followed
    boost::system::error_code ignored;
    fs::remove(codeFile, ignored);
    fs::remove(cacheFile, ignored);
  }
}

}  // namespace
}  // namespace trackingtest
