#pragma once

// Shared pieces of the asset, context, task and factory suites: a master
// library with compilable compounds, a stand-in for the tracked asset's side
// of a dependency holder, and a private temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "datamodel/accessors.h"
#include "datamodel/master_library.h"
#include "datamodel/notifications.h"
#include "framework/asset_dependency.h"

namespace graphtest {

using namespace ondrel;

inline datamodel::ItemData Value(const std::string& uid, double number) {
  datamodel::ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = datamodel::ItemKind::kValue;
  item.m_value = datamodel::Value{datamodel::ValueType::kFloat, number};
  return item;
}

inline datamodel::Node MakeNode(const std::string& id, const std::string& op,
                                std::map<std::string, datamodel::Connection> inputs = {}) {
  datamodel::Node node;
  node.m_id = id;
  node.m_op = op;
  node.m_inputs = std::move(inputs);
  return node;
}

// y = x times every value read, in order: a compound that compiles and whose
// closure holds the values.
inline datamodel::Graph ScaleGraph(const std::vector<std::string>& values) {
  datamodel::Graph graph;
  datamodel::Node x = MakeNode("x", "input");
  x.m_name = "x";
  x.m_type = datamodel::ValueType::kFloat;
  graph.m_nodes.push_back(x);
  std::string last = "x";
  for (std::size_t i = 0; i < values.size(); ++i) {
    datamodel::Node read = MakeNode("r" + std::to_string(i), "read");
    read.m_ref = values[i];
    graph.m_nodes.push_back(read);
    const std::string mul = "m" + std::to_string(i);
    graph.m_nodes.push_back(MakeNode(mul, "mul", {{"a", {last, "value"}}, {"b", {read.m_id, "value"}}}));
    last = mul;
  }
  datamodel::Node y = MakeNode("y", "output", {{"value", {last, "value"}}});
  y.m_name = "y";
  y.m_type = datamodel::ValueType::kFloat;
  graph.m_nodes.push_back(y);
  return graph;
}

inline datamodel::ItemData Scale(const std::string& uid, const std::vector<std::string>& values) {
  datamodel::ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = datamodel::ItemKind::kCompound;
  item.m_graph = ScaleGraph(values);
  return item;
}

// A compound that uses another through an instance node (a dependency that
// is itself a compound).
inline datamodel::ItemData Outer(const std::string& uid, const std::string& inner,
                                 const std::vector<std::string>& values) {
  datamodel::ItemData item = Scale(uid, values);
  datamodel::Node instance = MakeNode("inner", "instance", {{"x", {"x", "value"}}});
  instance.m_ref = inner;
  item.m_graph.m_nodes.push_back(instance);
  return item;
}

// A compound that does not compile: an operation that does not exist.
inline datamodel::ItemData Broken(const std::string& uid) {
  datamodel::ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = datamodel::ItemKind::kCompound;
  item.m_graph.m_nodes.push_back(MakeNode("bad", "frobnicate"));
  return item;
}

inline datamodel::ItemID CompoundId(const std::string& uid) {
  return datamodel::ItemID(uid, datamodel::OndrelType::gCompound);
}
inline datamodel::ItemID ValueId(const std::string& uid) {
  return datamodel::ItemID(uid, datamodel::OndrelType::gValueItem);
}

// One master library; the test thread is its editing thread.
class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = datamodel::CMasterItemLibrary::Create("graph.test");
    m_master = datamodel::MasterItemLibraryAccessor(m_library);
  }

  // One batch of edits.
  template <class Edits>
  void Edit(Edits edits) {
    m_library->BeginChanges();
    edits(*m_library);
    m_library->EndChanges();
  }

  std::size_t Registrations(const void* listener) const {
    return m_library->CountRegistrations(listener);
  }

  std::shared_ptr<datamodel::CMasterItemLibrary> m_library;
  datamodel::MasterItemLibraryAccessor m_master;
};

// The tracked asset's side of a holder: counts SetDirty, and passes the
// library's end of every batch to the holder, as the tracked asset does.
class CFakeTrackedAsset : public kesh::fwk::IVersionedAsset,
                          public datamodel::IItemLibraryNotification {
 public:
  explicit CFakeTrackedAsset(datamodel::MasterItemLibraryAccessor& library) {
    m_context = library.GetContext();
    m_context->RegisterNotification(static_cast<datamodel::IItemLibraryNotification*>(this), 40,
                                    datamodel::kLibraryIndex);
  }
  ~CFakeTrackedAsset() override {
    m_context->UnregisterNotification(static_cast<datamodel::IItemLibraryNotification*>(this), 40,
                                      datamodel::kLibraryIndex);
  }
  void Follow(kesh::fwk::IAssetDependencyHolder* holder) { m_holder = holder; }

  bool IsDirty() override { return m_dirty; }
  void ResetDirty() override { m_dirty = false; }
  void SetDirty() override {
    m_dirty = true;
    ++m_dirtyCalls;
  }

  void OnBeginChanges(datamodel::ItemLibraryAccessor&) override {}
  void OnEndChanges(datamodel::ItemLibraryAccessor&) override {
    if (m_holder != nullptr) m_holder->OnEndChanges();
  }
  void LibraryInvalidated(datamodel::ItemLibraryAccessor&) override {}
  void ItemNameChanged(datamodel::ItemLibraryAccessor&, const datamodel::ItemID&) override {}
  void ItemTagsChanged(datamodel::ItemLibraryAccessor&, const datamodel::ItemID&, const char*) override {}
  void ItemAccessStateChanged(datamodel::ItemLibraryAccessor&, const datamodel::ItemID&, long) override {}
  void OnPreCommit(datamodel::ItemLibraryAccessor&, bool*) override {}
  void OnPostCommit(datamodel::ItemLibraryAccessor&) override {}

  int m_dirtyCalls = 0;

 private:
  datamodel::ContextPtr m_context;
  kesh::fwk::IAssetDependencyHolder* m_holder = nullptr;
  bool m_dirty = false;
};

// A fresh folder that TMPDIR points at while the object lives, so that code
// files land where the test looks and nowhere else.
class CTemporaryFolder {
 public:
  explicit CTemporaryFolder(const std::string& leaf = "velmora-graph-%%%%-%%%%") {
    m_path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(leaf);
    boost::filesystem::create_directories(m_path);
    if (const char* old = std::getenv("TMPDIR")) m_old = old, m_hadOld = true;
    ::setenv("TMPDIR", m_path.c_str(), 1);
  }
  ~CTemporaryFolder() {
    if (m_hadOld) {
      ::setenv("TMPDIR", m_old.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
  }
  const boost::filesystem::path& Path() const { return m_path; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(m_path)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  boost::filesystem::path m_path;
  std::string m_old;
  bool m_hadOld = false;
};

}  // namespace graphtest
