#pragma once

// Shared pieces of the asset, context, task and factory suites: a master
// library with compilable compounds, a stand-in for the tracked asset's side
// of a dependency holder, and a private temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/master_library.h"
#include "datamodel/notifications.h"
#include "framework/asset_dependency.h"
#include "item_builders.h"

namespace graphtest {

using namespace ondrel;

using namespace testitems;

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
  void ItemTagsChanged(datamodel::ItemLibraryAccessor&, const datamodel::ItemID&,
                       const char*) override {}
  void ItemAccessStateChanged(datamodel::ItemLibraryAccessor&, const datamodel::ItemID&,
                              long) override {}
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
