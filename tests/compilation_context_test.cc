/*
 * Exercises compilation contexts built over a library of three values. Each context takes a master
 * accessor and has a slave at the master's sync version. A graph context also reads a version
 * record to decide whether to fetch a change set that brings the slave up to that record, and it
 * owns the set until it is replaced or the context ends. The fixture's sync version is the base
 * for the expected versions.
 */
#include "tasks/compilation_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "graph_test_support.h"

namespace {

using namespace graphtest;
using compiler::CAsyncBinarizationContext;
using compiler::CBaseCompilationContext;
using compiler::CGraphBinarizationContext;
using kesh::fwk::CDBVersionNumber;

// A change set that counts its destructions.
class CCountedChangeSet : public datamodel::ChangeSet {
 public:
  // The counter is held by reference and must outlive the set, so the test declares it before any
  // context that deletes one.
  explicit CCountedChangeSet(int& deletions) : ChangeSet(0, 0, 0, {}), m_deletions(deletions) {}
  ~CCountedChangeSet() override { ++m_deletions; }

 private:
  int& m_deletions;
};

class ContextTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    for (int i = 0; i < 3; ++i) m_library->AddItem(Value("v" + std::to_string(i), i));
    // Read after the three items are in, so it is the version that a slave made by a test starts
    // from.
    m_synced = m_master.GetSyncVersion();
  }
  std::uint64_t m_synced = 0;
};

TEST_F(ContextTest, TypesMatchByAddressOnly) {
  CAsyncBinarizationContext async(m_master);
  CGraphBinarizationContext graph(m_master, CDBVersionNumber());
  // The copy has the same characters at another address, so a comparison by text would accept it.
  const std::string sameText = CBaseCompilationContext::kEmptyCompilationContext;
  EXPECT_TRUE(async.SupportsType(CBaseCompilationContext::kEmptyCompilationContext));
  EXPECT_FALSE(async.SupportsType(sameText.c_str()));
  EXPECT_FALSE(async.SupportsType(CGraphBinarizationContext::kOndrelCompilationContext));
  EXPECT_FALSE(graph.SupportsType(CBaseCompilationContext::kEmptyCompilationContext));
  EXPECT_TRUE(graph.SupportsType(CGraphBinarizationContext::kOndrelCompilationContext));
  EXPECT_STREQ(CBaseCompilationContext::kEmptyCompilationContext, "Empty Compilation Context");
  EXPECT_STREQ(CGraphBinarizationContext::kOndrelCompilationContext, "Ondrel Compilation Context");
}

TEST_F(ContextTest, ContextsPairTheMasterWithAFreshSlave) {
  CAsyncBinarizationContext async(m_master);
  CGraphBinarizationContext graph(m_master, CDBVersionNumber());
  for (datamodel::SlaveItemLibraryAccessor* slave : {&async.GetSlave(), &graph.GetSlave()}) {
    ASSERT_TRUE(slave->IsValid());
    EXPECT_EQ(slave->GetSyncVersion(), m_synced);
  }
  EXPECT_NE(async.GetSlave(), graph.GetSlave()) << "two contexts share one slave";
  EXPECT_EQ(graph.GetMaster(), m_master);
  EXPECT_FALSE(graph.IsResyncPending());

  // A copy follows the same pair and the same type.
  CAsyncBinarizationContext copy(async);
  EXPECT_EQ(copy.GetMaster(), m_master);
  EXPECT_EQ(copy.GetSlave(), async.GetSlave());
  EXPECT_TRUE(copy.SupportsType(CBaseCompilationContext::kEmptyCompilationContext));
}

// Which version records make the constructor fetch changes. The master has
// an open batch, so its change version is one past its sync version.
TEST_F(ContextTest, PendingChangesFollowTheVersionRecord) {
  m_library->BeginChanges();
  m_library->SetValue("v1", {datamodel::ValueType::kFloat, 7});
  const std::uint64_t next = m_synced + 1;
  ASSERT_EQ(m_master.GetChangeVersion(), next);

  struct SCase {
    const char* what;
    CDBVersionNumber version;
    bool pending;
  };
  // The fields are valid, generation and counter. An invalid record or a negative generation
  // fetches nothing, generation 0 fetches only when the counter is past the sync version, and
  // generation 1 fetches even when it is not.
  const SCase cases[] = {
      {"not valid, counter ahead", {false, 0, next}, false},
      {"not valid, generation 1", {false, 1, next}, false},
      {"generation 0, counter at sync", {true, 0, m_synced}, false},
      {"generation 0, counter one ahead", {true, 0, next}, true},
      {"generation 1, counter ahead", {true, 1, next}, true},
      {"generation 1, counter at sync", {true, 1, m_synced}, true},
      {"generation -1, counter ahead", {true, -1, next}, false},
  };
  for (const SCase& c : cases) {
    CGraphBinarizationContext context(m_master, c.version);
    datamodel::ChangeSet* changes = context.GetPendingChanges();
    EXPECT_EQ(changes != nullptr, c.pending) << c.what;
    if (changes != nullptr) {
      // For generation 1 with its counter at sync, both ends are m_synced: the set exists but
      // spans no versions.
      EXPECT_EQ(changes->GetFromVersion(), m_synced) << c.what;
      EXPECT_EQ(changes->GetToVersion(), c.version.m_counter) << c.what;
      // The set brings the new slave exactly to the record.
      EXPECT_TRUE(context.GetSlave().ApplyChanges(changes)) << c.what;
      EXPECT_EQ(context.GetSlave().GetSyncVersion(), c.version.m_counter) << c.what;
    }
    EXPECT_EQ(context.GetVersion().m_counter, c.version.m_counter) << c.what;
  }
  // The batch is closed only after the loop, since the cases need a change version one ahead of
  // the sync version.
  m_library->EndChanges();
}

TEST_F(ContextTest, PendingChangesAreOwnedAndDeletedOnce) {
  int deletions = 0;
  {
    CGraphBinarizationContext context(m_master, CDBVersionNumber());
    context.SetPendingChanges(new CCountedChangeSet(deletions));
    // A setter that deleted the old set without comparing the pointers would keep a dangling one,
    // and the count would already be 1.
    context.SetPendingChanges(context.GetPendingChanges());  // the same set again: kept
    EXPECT_EQ(deletions, 0);
    context.SetPendingChanges(new CCountedChangeSet(deletions));
    EXPECT_EQ(deletions, 1) << "the replaced set was not deleted";
  }
  EXPECT_EQ(deletions, 2) << "the destructor did not delete the pending set exactly once";

  CGraphBinarizationContext cleared(m_master, CDBVersionNumber());
  cleared.SetPendingChanges(new CCountedChangeSet(deletions));
  // Null replaces like any other value: the held set is deleted, the third one counted, and
  // nothing stays pending.
  cleared.SetPendingChanges(nullptr);
  EXPECT_EQ(deletions, 3);
  EXPECT_EQ(cleared.GetPendingChanges(), nullptr);
}

TEST_F(ContextTest, VersionAndResyncFlagAreOpenToTheFactoryAndTask) {
  CGraphBinarizationContext context(m_master, CDBVersionNumber(true, 0, m_synced));
  context.SetResyncPending(true);
  // The record is stored as given: counter 11 need not match a version of the library, and the
  // resync flag set before it stays.
  context.SetVersion(CDBVersionNumber(true, 2, 11));
  EXPECT_TRUE(context.IsResyncPending());
  EXPECT_TRUE(context.GetVersion().m_isValid);
  EXPECT_EQ(context.GetVersion().m_generation, 2);
  EXPECT_EQ(context.GetVersion().m_counter, 11u);
}

}  // namespace
