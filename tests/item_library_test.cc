/*
 * Tests the item library itself: a master that takes edits, slaves that copy it, and closures that
 * list a compound with all it reaches. Edits raise the change version at once, while the sync
 * version and the snapshot move only when the batch ends; slaves catch up through change sets or a
 * full resync. Listeners are registered by kind and context index and hear edits to that item,
 * closure or library. The last fixture compares closures with a simple model over many random
 * edits, and one test lets a worker thread follow the master.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/hasher.h"
#include "datamodel/accessors.h"
#include "datamodel/internal.h"
#include "datamodel/master_library.h"
#include "datamodel_test_support.h"

namespace {

using namespace ondrel::datamodel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::CRecorder;
using testsupport::MakeCompound;
using testsupport::MakeValue;

// A uid alone does not name an item to the library; the type is part of the id. These two helpers
// build ids for the same uid that compare unequal.
ItemID Compound(const std::string& uid) { return ItemID(uid, OndrelType::gCompound); }
ItemID ValueItem(const std::string& uid) { return ItemID(uid, OndrelType::gValueItem); }

// A library: top -> mid -> (v1, shared), top -> shared, other -> v2.
class LibraryTest : public ::testing::Test {
 protected:
  // The numbers 1, 2 and 3 are read by later tests, which expect v1 to be 1 in an old snapshot and
  // to get its first digest back when set to 1 again.
  void SetUp() override {
    m_owner = CMasterItemLibrary::Create("lib");
    m_master = MasterItemLibraryAccessor(m_owner);
    m_master.BeginChanges();
    m_master.AddItem(MakeValue("v1", 1));
    m_master.AddItem(MakeValue("v2", 2));
    m_master.AddItem(MakeValue("shared", 3));
    m_master.AddItem(MakeCompound("mid", {"v1", "shared"}));
    m_master.AddItem(MakeCompound("top", {"mid", "shared"}));
    m_master.AddItem(MakeCompound("other", {"v2"}));
    m_master.EndChanges();
  }

  CompoundAndDependenciesAccessor ClosureOf(const std::string& uid) {
    return ClosureIn(m_master, uid);
  }

  // Static and given its library, so that the same steps serve a master and a slave. For a uid
  // that is missing or no compound it returns a closure that lists nothing.
  static CompoundAndDependenciesAccessor ClosureIn(const ItemLibraryAccessor& library,
                                                   const std::string& uid) {
    const UnspecifiedAccessor model = library.GetModel(Compound(uid), nullptr);
    CompoundAccessor compound;
    // Moves the untyped model into a typed accessor: first the context and index are taken over,
    // then the refresh looks up whether the item there really is a compound.
    compound.ResetContext(model.GetContext(), model.GetContextIndex());
    // A model that was not found may come without a context, and then there is nothing to look up.
    if (compound.GetContext() != nullptr) compound.RefreshInterfacePointer();
    return CompoundAndDependenciesAccessor::Create(compound);
  }

  static std::vector<std::string> Uids(const CompoundAndDependenciesAccessor& closure) {
    std::vector<ItemID> ids;
    closure.GetItemIDs(ids);
    std::vector<std::string> uids;
    for (const ItemID& id : ids) uids.push_back(ItemIDUnlock::GetItemIDUID(id));
    return uids;
  }

  // The owner that keeps the library alive. m_master only refers to it, so resetting this pointer
  // ends the library while the accessor is still there.
  std::shared_ptr<CMasterItemLibrary> m_owner;
  MasterItemLibraryAccessor m_master;
};

TEST(ItemIdTest, TypesAreInternedAndOrderFollowsUid) {
  EXPECT_EQ(ItemID::Of(MakeValue("a", 0)).GetType(), OndrelType::gValueItem);
  EXPECT_EQ(ItemID::Of(MakeCompound("a", {})).GetType(), OndrelType::gCompound);
  // Both directions are tested, because an order that held either way would break sorted
  // containers keyed by these ids.
  EXPECT_TRUE(Compound("a") < Compound("b"));
  EXPECT_FALSE(Compound("b") < Compound("a"));
  EXPECT_NE(Compound("a"), ValueItem("a"));
  EXPECT_EQ(ItemIDUnlock::GetItemIDUID(Compound("x")), "x");
}

// An accessor can be pointed at anything; it is the refresh that decides whether it is valid. The
// test points typed accessors at the wrong kind of object on purpose.
TEST_F(LibraryTest, ModelsAndTypedAccessorsCheckWhatTheyAreOn) {
  EXPECT_TRUE(m_master.GetModel(Compound("top"), nullptr).IsValid());
  EXPECT_FALSE(m_master.GetModel(Compound("missing"), nullptr).IsValid());
  EXPECT_FALSE(m_master.GetModel(Compound("v1"), nullptr).IsValid());  // wrong type

  const UnspecifiedAccessor value = m_master.GetModel(ValueItem("v1"), nullptr);
  CompoundAccessor compound;
  // Context and index are both real, but they lead to a value item, so the compound accessor has
  // to come out invalid instead of reading a value as a graph.
  compound.ResetContext(value.GetContext(), value.GetContextIndex());
  compound.RefreshInterfacePointer();
  EXPECT_FALSE(compound.IsValid());

  SlaveItemLibraryAccessor notASlave;
  notASlave.ResetContext(m_master.GetContext(), m_master.GetContextIndex());
  notASlave.RefreshInterfacePointer();
  EXPECT_FALSE(notASlave.IsValid());

  EXPECT_EQ(m_master.GetItemName(Compound("top"), false, nullptr), "compound top");
  // The second argument puts the library's name and a colon in front. An item that does not exist
  // has an empty name rather than raising an error.
  EXPECT_EQ(m_master.GetItemName(Compound("top"), true, nullptr), "lib:compound top");
  EXPECT_EQ(m_master.GetItemName(Compound("missing"), false, nullptr), "");
}

TEST_F(LibraryTest, AccessorsCompareByLibraryAndBecomeInvalidWhenItGoes) {
  MasterItemLibraryAccessor copy;
  copy.CopyFromOtherBaseAccessor(m_master);
  EXPECT_TRUE(copy.IsValid());
  EXPECT_TRUE(copy == m_master);
  EXPECT_FALSE(copy < m_master || m_master < copy);

  // The only owner is the temporary, which ends with this statement. The accessor is then invalid
  // but must still compare as different from m_master and have a fixed place in the order.
  MasterItemLibraryAccessor other(CMasterItemLibrary::Create("other"));
  EXPECT_FALSE(other.IsValid());  // its owner was a temporary
  EXPECT_TRUE(other != m_master);
  EXPECT_TRUE(other < m_master || m_master < other);

  // Made while the master is alive. It has items of its own, so ending the library below leaves it
  // readable.
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  m_owner.reset();
  EXPECT_FALSE(m_master.IsValid());
  // With its library gone the accessor answers with 0 and invalid models instead of failing, so
  // callers need not test it before each read.
  EXPECT_EQ(m_master.GetSyncVersion(), 0u);
  EXPECT_EQ(m_master.GetModel(Compound("top"), nullptr).IsValid(), false);
  // The slave keeps its copy.
  ASSERT_TRUE(slave.IsValid());
  EXPECT_NE(slave.GetSnapshot()->FindItemByUID("top"), nullptr);
}

TEST_F(LibraryTest, ClosureListsCompoundFirstThenDependenciesOnce) {
  // Depth first: top, its first reference mid, mid's v1 and shared. The direct reference from top
  // to shared comes last and adds nothing, as shared is already listed.
  EXPECT_THAT(Uids(ClosureOf("top")), ElementsAre("top", "mid", "v1", "shared"));
  EXPECT_THAT(Uids(ClosureOf("v1")), IsEmpty());  // not a compound

  // A dangling reference is left out until the item appears.
  CompoundAndDependenciesAccessor closure = ClosureOf("other");
  // The closure was made before this edit and is not rebuilt by hand, so both expectations below
  // also show that it follows the library by itself.
  m_master.SetGraph("other", MakeCompound("other", {"ghost", "v2"}).m_graph);
  EXPECT_THAT(Uids(closure), ElementsAre("other", "v2"));
  m_master.AddItem(MakeValue("ghost", 0));
  // The new item appears where the graph refers to it, ahead of v2, and not at the end.
  EXPECT_THAT(Uids(closure), ElementsAre("other", "ghost", "v2"));

  // Rebuild keeps the index, so registrations stay.
  const ContextIndex index = closure.GetContextIndex();
  const UnspecifiedAccessor model = m_master.GetModel(Compound("mid"), nullptr);
  CompoundAccessor mid;
  mid.ResetContext(model.GetContext(), model.GetContextIndex());
  mid.RefreshInterfacePointer();
  // Points the same closure at another compound. Anyone registered at its index goes on listening
  // and now hears the items of mid.
  closure.Rebuild(mid);
  EXPECT_EQ(closure.GetContextIndex(), index);
  EXPECT_THAT(Uids(closure), ElementsAre("mid", "v1", "shared"));
}

// Closures read their items through records that the context keeps current:
// an item replaced by one of another kind must show up as what it is now, in
// the master at once and in a slave once the change set is applied.
TEST_F(LibraryTest, ClosuresOfMasterAndSlaveSeeAnItemThatChangedKind) {
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  // Both closures have to exist before the edit; one made later would read the new item in any
  // case and show nothing.
  CompoundAndDependenciesAccessor inMaster = ClosureOf("top");
  CompoundAndDependenciesAccessor inSlave = ClosureIn(slave, "top");
  // Noted before the edit, because a change set must start exactly at the version the slave has.
  const std::uint64_t from = slave.GetSyncVersion();

  m_master.BeginChanges();
  // Removed and added again within one batch, so the uid never disappears from what is published
  // but its type changes from value to compound.
  m_master.RemoveItem("v1");
  m_master.AddItem(MakeCompound("v1", {"v2"}));
  m_master.EndChanges();
  std::unique_ptr<ChangeSet> changes(m_master.GetChanges(from, m_master.GetChangeVersion()));
  ASSERT_TRUE(changes);
  ASSERT_TRUE(slave.ApplyChanges(changes.get()));

  for (const CompoundAndDependenciesAccessor* closure : {&inMaster, &inSlave}) {
    std::vector<ItemID> ids;
    closure->GetItemIDs(ids);
    // v1 now has a reference of its own, so the walk goes down into v2 before it returns to mid's
    // second reference, shared.
    EXPECT_THAT(ids, ElementsAre(Compound("top"), Compound("mid"), Compound("v1"), ValueItem("v2"),
                                 ValueItem("shared")));
  }
}

// Walks keep each item's references between closures: an item whose graph
// is edited must be followed through its new references, by the closures
// that held it and by new ones, in the master and in a slave.
TEST_F(LibraryTest, ClosuresFollowTheNewReferencesOfAnEditedItem) {
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  CompoundAndDependenciesAccessor inMaster = ClosureOf("top");
  CompoundAndDependenciesAccessor inSlave = ClosureIn(slave, "top");
  ASSERT_THAT(Uids(inMaster), ElementsAre("top", "mid", "v1", "shared"));
  const std::uint64_t from = slave.GetSyncVersion();

  // Both references are new to the closure, and other in turn reads v2, which has been listed by
  // then. The result is top, mid, v2, other, shared, with v1 gone.
  m_master.SetGraph("mid", MakeCompound("mid", {"v2", "other"}).m_graph);
  std::unique_ptr<ChangeSet> changes(m_master.GetChanges(from, m_master.GetChangeVersion()));
  ASSERT_TRUE(changes);
  ASSERT_TRUE(slave.ApplyChanges(changes.get()));

  // Made after the edit while the old closures are still held, so they would show a wrong list if
  // they reused references noted before it.
  CompoundAndDependenciesAccessor newInMaster = ClosureOf("top");
  CompoundAndDependenciesAccessor newInSlave = ClosureIn(slave, "top");
  for (const CompoundAndDependenciesAccessor* closure :
       {&inMaster, &inSlave, &newInMaster, &newInSlave}) {
    EXPECT_THAT(Uids(*closure), ElementsAre("top", "mid", "v2", "other", "shared"));
  }
}

TEST_F(LibraryTest, EachEditNotifiesExactlyTheListenersItShould) {
  CRecorder library, topClosure, otherClosure, v1Item;
  const ContextPtr context = m_master.GetContext();
  // Names, tags and the ends of batches are heard at the library's own index, values and topology
  // at the index of an item or closure. The cast picks the interface that belongs to the kind.
  ASSERT_TRUE(context->RegisterNotification(static_cast<IItemLibraryNotification*>(&library),
                                            kLibraryNotificationKind, kLibraryIndex));
  CompoundAndDependenciesAccessor top = ClosureOf("top");
  CompoundAndDependenciesAccessor other = ClosureOf("other");
  context->RegisterNotification(static_cast<IBaseClassificationItemNotification*>(&topClosure),
                                kItemNotificationKind, top.GetContextIndex());
  context->RegisterNotification(static_cast<IBaseClassificationItemNotification*>(&otherClosure),
                                kItemNotificationKind, other.GetContextIndex());
  const UnspecifiedAccessor v1 = m_master.GetModel(ValueItem("v1"), nullptr);
  context->RegisterNotification(static_cast<IBaseClassificationItemNotification*>(&v1Item),
                                kItemNotificationKind, v1.GetContextIndex());

  m_master.BeginChanges();
  m_master.SetValue("v1", Value{ValueType::kFloat, 10});
  EXPECT_THAT(topClosure.Take(), ElementsAre("value v1"));  // at once, inside the batch
  EXPECT_THAT(v1Item.Take(), ElementsAre("value v1"));
  EXPECT_THAT(otherClosure.Take(), IsEmpty());
  // At this moment v2 is in the closure of other only. The next line brings it into top's, so
  // top's listener must hear the topology change but not this value.
  m_master.SetValue("v2", Value{ValueType::kFloat, 20});
  m_master.SetGraph("mid", MakeCompound("mid", {"v2"}).m_graph);  // mid now reads v2
  m_master.RenameItem("top", "renamed");
  m_master.SetTags("v2", "blue");
  // Names and tags go to the library's listener alone; the closure listeners checked below hear
  // nothing of them. Take() also empties the recorder, so each check covers only what came since
  // the last one.
  EXPECT_THAT(library.Take(), ElementsAre("begin", "name top", "tags v2 blue"));
  m_master.EndChanges();
  EXPECT_THAT(library.Take(), ElementsAre("end"));

  EXPECT_THAT(topClosure.Take(), ElementsAre("topo mid"));
  EXPECT_THAT(otherClosure.Take(), ElementsAre("value v2"));
  EXPECT_THAT(v1Item.Take(), IsEmpty());

  // The recomputed closure of top now holds v2 but not v1.
  m_master.SetValue("v2", Value{ValueType::kFloat, 21});
  // Top's closure has lost v1 and stays silent, while the listener registered on the item itself
  // still hears the change.
  m_master.SetValue("v1", Value{ValueType::kFloat, 11});
  EXPECT_THAT(topClosure.Take(), ElementsAre("value v2"));
  EXPECT_THAT(v1Item.Take(), ElementsAre("value v1"));
  // top still refers to shared, so its removal changes the closure of top and is reported as
  // topology.
  m_master.RemoveItem("shared");
  EXPECT_THAT(topClosure.Take(), ElementsAre("topo shared"));
  EXPECT_THAT(library.Take(), ElementsAre("begin", "end", "begin", "end", "begin", "end"));
}

// Unregisters itself and registers a second listener from inside a call.
class CSelfRemover : public IBaseClassificationItemNotification {
 public:
  // All three listeners are registered at the one index. The object does not own next and victim;
  // they have to outlive the last delivery.
  CSelfRemover(ContextPtr context, ContextIndex index, IBaseClassificationItemNotification* next,
               IBaseClassificationItemNotification* victim)
      : m_context(std::move(context)), m_index(index), m_next(next), m_victim(victim) {}
  void OnTopoChange(ItemAccessor&) override {}
  void OnValueChange(ItemAccessor&) override {
    ++m_calls;
    // Changes the very list that is being delivered from. A delivery that simply walked a live
    // container could lose its place here or call an entry already removed.
    m_context->UnregisterNotification(this, kItemNotificationKind, m_index);
    m_context->UnregisterNotification(m_victim, kItemNotificationKind, m_index);
    m_context->RegisterNotification(m_next, kItemNotificationKind, m_index);
  }
  void OnUIChange(ItemAccessor&) override {}
  int m_calls = 0;

 private:
  ContextPtr m_context;
  ContextIndex m_index;
  IBaseClassificationItemNotification* m_next;
  IBaseClassificationItemNotification* m_victim;
};

TEST_F(LibraryTest, RegistrationChangesDuringDeliveryAreSafe) {
  const UnspecifiedAccessor v1 = m_master.GetModel(ValueItem("v1"), nullptr);
  const ContextPtr context = v1.GetContext();
  CRecorder next, victim;
  // Registered ahead of the victim and so called first; only then can it remove the victim before
  // its turn.
  CSelfRemover remover(context, v1.GetContextIndex(), &next, &victim);
  context->RegisterNotification(&remover, kItemNotificationKind, v1.GetContextIndex());
  context->RegisterNotification(static_cast<IBaseClassificationItemNotification*>(&victim),
                                kItemNotificationKind, v1.GetContextIndex());

  m_master.SetValue("v1", Value{ValueType::kFloat, 5});
  EXPECT_EQ(remover.m_calls, 1);
  EXPECT_THAT(victim.Take(), IsEmpty());  // dropped before its turn
  EXPECT_THAT(next.Take(), IsEmpty());    // added during the delivery
  m_master.SetValue("v1", Value{ValueType::kFloat, 6});
  EXPECT_EQ(remover.m_calls, 1);
  // On the second edit the replacement is the only one left, so the remover stays at one call and
  // the victim at none.
  EXPECT_THAT(next.Take(), ElementsAre("value v1"));
  EXPECT_EQ(context->CountRegistrations(&remover), 0u);
  EXPECT_EQ(context->CountRegistrations(&victim), 0u);
}

// The kind has to fit the interface passed in, and the index has to be known to the context. A
// refusal is a false result, not an exception, and must leave nothing registered.
TEST_F(LibraryTest, RegistrationNeedsMatchingKindAndKnownIndex) {
  CRecorder recorder;
  const ContextPtr context = m_master.GetContext();
  auto* item = static_cast<IBaseClassificationItemNotification*>(&recorder);
  auto* lib = static_cast<IItemLibraryNotification*>(&recorder);
  EXPECT_FALSE(context->RegisterNotification(item, kLibraryNotificationKind, kLibraryIndex));
  EXPECT_FALSE(context->RegisterNotification(lib, kItemNotificationKind, kLibraryIndex));
  EXPECT_FALSE(context->RegisterNotification(lib, kLibraryNotificationKind, 9999));
  // Nothing was registered by the refused calls, so there is nothing to remove and the answer is
  // false as well.
  EXPECT_FALSE(context->UnregisterNotification(lib, kLibraryNotificationKind, kLibraryIndex));
  EXPECT_EQ(context->CountRegistrations(&recorder), 0u);
}

TEST_F(LibraryTest, BadEditsThrowAndChangeNothing) {
  // Compared again after all the refused edits: a check made only after the version was raised
  // would show up here, and slaves would look for a change that does not exist.
  const std::uint64_t version = m_master.GetChangeVersion();
  EXPECT_THROW(m_master.AddItem(MakeValue("v1", 0)), std::invalid_argument);
  EXPECT_THROW(m_master.AddItem(MakeValue("", 0)), std::invalid_argument);
  EXPECT_THROW(m_master.RemoveItem("missing"), std::invalid_argument);
  // Values and graphs belong to different kinds of item, so setting a value on a compound or a
  // graph on a value is refused in the same way as a wrong uid.
  EXPECT_THROW(m_master.SetValue("top", Value()), std::invalid_argument);
  EXPECT_THROW(m_master.SetGraph("v1", Graph()), std::invalid_argument);
  // Closing a batch that was not opened is an error of sequence rather than of an argument, hence
  // the other exception type. The same goes for editing through an accessor without a library.
  EXPECT_THROW(m_master.EndChanges(), std::logic_error);
  EXPECT_EQ(m_master.GetChangeVersion(), version);
  EXPECT_THROW(MasterItemLibraryAccessor().AddItem(MakeValue("x", 0)), std::logic_error);
}

TEST_F(LibraryTest, VersionsMoveWithEditsAndPublishAtBatchEnd) {
  const std::uint64_t start = m_master.GetChangeVersion();
  EXPECT_EQ(m_master.GetSyncVersion(), start);
  m_master.BeginChanges();
  m_master.SetValue("v1", Value{ValueType::kFloat, 7});
  m_master.RenameItem("v1", "seven");
  // Each edit counts one, and opening the batch counts nothing. Readers that go by the sync
  // version still see the old state until EndChanges.
  EXPECT_EQ(m_master.GetChangeVersion(), start + 2);
  EXPECT_EQ(m_master.GetSyncVersion(), start);
  // The snapshot still holds the 1 from SetUp, although the master already has 7.
  EXPECT_EQ(m_master.GetSnapshot()->FindItemByUID("v1")->m_value.m_number, 1);
  m_master.EndChanges();
  EXPECT_EQ(m_master.GetSyncVersion(), start + 2);
  EXPECT_EQ(m_master.GetSnapshot()->FindItemByUID("v1")->m_name, "seven");
}

// Slave copies equal to what a fresh copy of the master holds.
void ExpectSameItems(const LibrarySnapshot& a, const LibrarySnapshot& b) {
  // With equal counts, finding each item of a in b is enough to show that neither has an item the
  // other lacks. The fatal checks leave only this helper, not the calling test.
  ASSERT_EQ(a.GetItemCount(), b.GetItemCount());
  for (const auto& entry : a) {
    const ItemData* other = b.FindItemByUID(entry.first);
    ASSERT_NE(other, nullptr) << entry.first;
    EXPECT_EQ(entry.second->m_name, other->m_name);
    EXPECT_EQ(entry.second->m_tags, other->m_tags);
    EXPECT_EQ(entry.second->m_value, other->m_value);
    EXPECT_EQ(entry.second->m_graph, other->m_graph);
  }
}

TEST_F(LibraryTest, SlaveBroughtUpToDateByChangeSetsEqualsAFreshCopy) {
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  EXPECT_EQ(slave.GetSyncVersion(), m_master.GetSyncVersion());

  // Mixes a changed value, a removal, an addition and a rename in one batch and follows it with
  // two single edits, so the change sets have to carry each sort of edit.
  m_master.BeginChanges();
  m_master.SetValue("v1", Value{ValueType::kInt, 4});
  m_master.RemoveItem("other");
  m_master.AddItem(MakeCompound("new", {"top"}));
  m_master.RenameItem("mid", "middle");
  m_master.EndChanges();
  m_master.SetTags("new", "fresh");
  m_master.SetGraph("top", MakeCompound("top", {"v2"}).m_graph);

  // Two sets in a row, as a pooled context would apply them.
  const std::uint64_t middle = m_master.GetChangeVersion() - 2;
  // The two single edits after the batch raised the version by one each, so going back 2 lands on
  // the end of the batch. The first set then covers the batch and the second the two edits.
  std::unique_ptr<ChangeSet> first(m_master.GetChanges(slave.GetSyncVersion(), middle));
  std::unique_ptr<ChangeSet> second(m_master.GetChanges(middle, m_master.GetChangeVersion()));
  ASSERT_TRUE(first && second);
  // Sets must be applied in order and without gaps. The second starts at the end of the batch,
  // which the slave has not reached yet, and the refusal must leave it able to take the first.
  EXPECT_FALSE(slave.ApplyChanges(second.get()));  // does not start at the slave's version
  ASSERT_TRUE(slave.ApplyChanges(first.get()));
  EXPECT_FALSE(slave.ApplyChanges(first.get()));  // already applied
  ASSERT_TRUE(slave.ApplyChanges(second.get()));
  EXPECT_EQ(slave.GetSyncVersion(), m_master.GetSyncVersion());
  ExpectSameItems(*slave.GetSnapshot(), *m_master.CreateSlave().GetSnapshot());
}

TEST_F(LibraryTest, ApplyChangesRefusesSetsThatDoNotFit) {
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  const std::uint64_t base = slave.GetSyncVersion();
  m_master.SetValue("v1", Value{ValueType::kFloat, 9});
  // The edit raised the version by one, so this set covers exactly that edit.
  std::unique_ptr<ChangeSet> changes(m_master.GetChanges(base, base + 1));
  ASSERT_TRUE(changes);

  // Another library with the same history length: its set does not fit.
  auto stranger = CMasterItemLibrary::Create("lib");
  MasterItemLibraryAccessor strangerAccessor(stranger);
  // Runs base + 1 times so that the stranger also has a change from base to base + 1. If base were
  // 6, it would add s0 to s6. The set then fits the slave by its numbers and the library's name is
  // the same, yet it must be refused.
  for (int i = 0; i <= static_cast<int>(base); ++i)
    stranger->AddItem(MakeValue("s" + std::to_string(i), i));
  std::unique_ptr<ChangeSet> foreign(strangerAccessor.GetChanges(base, base + 1));
  ASSERT_TRUE(foreign);

  // A slave that diverged (resynced past the set's start) refuses it too.
  const SlaveItemLibraryAccessor ahead = m_master.CreateSlave();

  // Comparing the pointers shows that the snapshot was not even replaced by an equal one during
  // the refusals.
  const std::shared_ptr<const LibrarySnapshot> before = slave.GetSnapshot();
  EXPECT_FALSE(slave.ApplyChanges(nullptr));
  EXPECT_FALSE(slave.ApplyChanges(foreign.get()));
  EXPECT_FALSE(ahead.ApplyChanges(changes.get()));
  EXPECT_EQ(slave.GetSnapshot(), before);
  EXPECT_EQ(slave.GetSyncVersion(), base);

  // A range that runs backwards or past the latest version gives no set. Passing that null on to
  // ApplyChanges is allowed and is refused.
  EXPECT_EQ(m_master.GetChanges(base + 1, base), nullptr);
  EXPECT_EQ(m_master.GetChanges(base, base + 5), nullptr);
  EXPECT_TRUE(slave.ApplyChanges(changes.get()));
}

TEST_F(LibraryTest, SlaveReadsThrowOutOfSynchOnlyWhenBehind) {
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  EXPECT_NE(slave.FindItemChecked(Compound("top")), nullptr);
  // The slave is up to date, so a missing item is a plain answer. Once the master has moved on,
  // the same question could be answered wrongly, and the read throws instead.
  EXPECT_EQ(slave.FindItemChecked(Compound("later")), nullptr);
  m_master.AddItem(MakeCompound("later", {}));
  EXPECT_THROW(slave.FindItemChecked(Compound("later")),
               SlaveItemLibraryAccessor::OutOfSynchException);
  slave.Resync();
  EXPECT_NE(slave.FindItemChecked(Compound("later")), nullptr);
}

TEST_F(LibraryTest, ValueAssetDigestFollowsContentEdits) {
  Internal::ItemLibraryInternalAccessor internal;
  internal.ResetContext(m_master.GetContext(), m_master.GetContextIndex());
  internal.RefreshInterfacePointer();
  mox4::AssetDatabase* database = internal.GetAssetDatabase();
  ASSERT_NE(database, nullptr);
  // Gives the null digest for an item the database does not have, so a removal can be checked
  // without reading through an empty handle.
  auto digest = [&](const char* uid) {
    const auto handle = database->GetValueAsset(mox4::DbObjectId(uid));
    return handle.IsNull() ? VuskUID() : handle.GetInstance()->GetContentDigest();
  };
  const VuskUID v1 = digest("v1"), top = digest("top");
  EXPECT_FALSE(v1.IsNull());
  // Names and tags are no part of the content, so the digest has to stay the same and a rename
  // causes no new build.
  m_master.RenameItem("v1", "new name");
  m_master.SetTags("v1", "t");
  EXPECT_EQ(digest("v1"), v1);
  m_master.SetValue("v1", Value{ValueType::kFloat, 2});
  EXPECT_NE(digest("v1"), v1);
  m_master.SetValue("v1", Value{ValueType::kFloat, 1});
  EXPECT_EQ(digest("v1"), v1);  // the content is the same again
  m_master.SetGraph("top", MakeCompound("top", {"v1"}).m_graph);
  EXPECT_NE(digest("top"), top);
  m_master.RemoveItem("top");
  EXPECT_TRUE(digest("top").IsNull());

  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  // The same accessor is moved to the slave, which keeps no asset database. Callers must therefore
  // be ready for a null pointer here.
  internal.ResetContext(slave.GetContext(), slave.GetContextIndex());
  internal.RefreshInterfacePointer();
  EXPECT_EQ(internal.GetAssetDatabase(), nullptr);
  EXPECT_STRNE(Internal::CBaseTopoCommand::GetStampName(), "");
}

// Enough items for AddItems to make their digests on several threads.
TEST(AddItemsTest, ItemsAddedTogetherAreStoredAsEachAddedAlone) {
  std::vector<ItemData> items;
  for (int i = 0; i < 3000; ++i) {
    const std::string uid = "u" + std::to_string(i);
    // Each group of three is a value followed by two compounds that refer to it. For i = 5, 5 / 3
    // * 3 is 3, so u5 refers to u3.
    items.push_back(i % 3 == 0 ? MakeValue(uid, i)
                               : MakeCompound(uid, {"u" + std::to_string(i / 3 * 3)}));
  }
  const auto alone = CMasterItemLibrary::Create("lib");
  alone->BeginChanges();
  for (const ItemData& item : items) alone->AddItem(item);
  alone->EndChanges();
  const auto together = CMasterItemLibrary::Create("lib");
  together->BeginChanges();
  // Hands over a copy, because the original list is still needed for the comparison below.
  together->AddItems(std::vector<ItemData>(items));
  together->EndChanges();

  EXPECT_EQ(together->GetItemIDs(), alone->GetItemIDs());
  std::size_t same = 0;
  for (const ItemData& item : items) {
    VuskUID expected, stored;
    const ItemData* kept = together->FindCurrentItem(item.m_uid);
    // Both digests are filled in by the calls to the left, and the order of evaluation makes sure
    // of that before they are compared. Counting the matches gives one result for the whole list
    // instead of a message for each item.
    same += alone->FindContentDigest(item.m_uid, expected) &&
            together->FindContentDigest(item.m_uid, stored) && stored == expected &&
            kept != nullptr && kept->m_name == item.m_name && kept->m_graph == item.m_graph &&
            kept->m_value == item.m_value;
  }
  EXPECT_EQ(same, items.size());

  // A uid given twice is refused as AddItem refuses it.
  const auto refused = CMasterItemLibrary::Create("lib");
  // Both copies are in the same call, so looking only at what the library already holds would miss
  // the duplicate.
  EXPECT_THROW(refused->AddItems({MakeValue("x", 1), MakeValue("x", 2)}), std::invalid_argument);
}

// A worker keeps a slave in step (change sets, else resync) while this
// thread edits the master; run under the thread sanitizer.
TEST_F(LibraryTest, WorkerReadsSlaveWhileMasterIsEdited) {
  constexpr int kEdits = 200;
  const SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  // The worker reads through an accessor object of its own, so the two threads share the library
  // but not the accessor.
  MasterItemLibraryAccessor master = m_master;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::condition_variable progressed;
  std::uint64_t workerVersion = 0;

  std::thread worker([&] {
    for (;;) {
      // Read before the master's version. If it is already true, all edits are finished, so the
      // target read next is final and this round brings the slave fully up to date. Read after the
      // work, it could end the loop with edits still missing.
      const bool last = done.load();
      const std::uint64_t target = master.GetSyncVersion();
      if (slave.GetSyncVersion() < target) {
        std::unique_ptr<ChangeSet> changes(master.GetChanges(slave.GetSyncVersion(), target));
        // A null or unfitting set is refused by ApplyChanges, and the slave then takes a full copy
        // instead, so the loop gets ahead either way.
        if (!slave.ApplyChanges(changes.get())) slave.Resync();
      }
      const auto snapshot = slave.GetSnapshot();
      EXPECT_NE(snapshot->FindItemByUID("v1"), nullptr);
      {
        // workerVersion is a plain integer that the main thread reads in its wait, so both sides
        // use it under the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        workerVersion = slave.GetSyncVersion();
      }
      progressed.notify_all();
      if (last && slave.GetSyncVersion() == master.GetSyncVersion()) return;
    }
  });
  for (int i = 0; i < kEdits; ++i) {
    m_master.BeginChanges();
    m_master.SetValue("v1", Value{ValueType::kFloat, static_cast<double>(i)});
    // Switches top's second reference between v2 on even and v1 on odd rounds, so every batch
    // changes the topology as well as a value.
    m_master.SetGraph("top", MakeCompound("top", {"mid", i % 2 ? "v1" : "v2"}).m_graph);
    m_master.EndChanges();
  }
  // Set after the last batch has ended, which is what lets the worker treat the version it reads
  // next as the final one.
  done.store(true);
  worker.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before any blocking. The worker has ended with its version equal to
    // the master's, so the wait returns at once.
    progressed.wait(lock, [&] { return workerVersion == m_master.GetSyncVersion(); });
  }
  ExpectSameItems(*slave.GetSnapshot(), *m_master.GetSnapshot());
  // The last round has i = 199, and that number must have reached the slave.
  EXPECT_EQ(slave.GetSnapshot()->FindItemByUID("v1")->m_value.m_number, kEdits - 1);
}

// A library of compounds that instance one another at random, cycles
// included, with references to values and to uids without an item; the
// test keeps its own copy of every item's references.
class ClosureSharingTest : public LibraryTest {
 protected:
  // Replaces the inherited setup instead of extending it, so the library holds only items that
  // m_refs knows of. The batch lets compounds refer to others that are added later.
  void SetUp() override {
    m_owner = CMasterItemLibrary::Create("lib");
    m_master = MasterItemLibraryAccessor(m_owner);
    m_master.BeginChanges();
    for (int i = 0; i < kValues; ++i) AddValue("v" + std::to_string(i));
    for (int i = 0; i < kCompounds; ++i) AddCompound("c" + std::to_string(i));
    m_master.EndChanges();
  }

  std::string RandomCompound() { return "c" + std::to_string(m_random() % kCompounds); }

  // Gives 0 to 4 references. Of six equal draws one picks a value, one a uid that may have no
  // item, and four a compound, so chains and cycles are common. The same uid may come twice, and a
  // compound may name itself.
  std::vector<std::string> RandomReferences() {
    std::vector<std::string> refs;
    const unsigned count = m_random() % 5;
    for (unsigned i = 0; i < count; ++i) {
      switch (m_random() % 6) {
        case 0:
          refs.push_back("v" + std::to_string(m_random() % kValues));
          break;
        case 1:
          refs.push_back("ghost" + std::to_string(m_random() % 2));
          break;
        default:
          refs.push_back(RandomCompound());
      }
    }
    return refs;
  }

  void AddValue(const std::string& uid) {
    m_master.AddItem(MakeValue(uid, 0));
    m_refs[uid] = {};
  }
  void AddCompound(const std::string& uid) { SetCompound(uid, RandomReferences(), true); }
  // An existing item has to be edited in place, as adding its uid again throws. The model is
  // updated after the library call, so an edit that throws leaves the two in agreement.
  void SetCompound(const std::string& uid, const std::vector<std::string>& refs, bool add) {
    if (add) {
      m_master.AddItem(MakeCompound(uid, refs));
    } else {
      m_master.SetGraph(uid, MakeCompound(uid, refs).m_graph);
    }
    m_refs[uid] = refs;
  }
  void Remove(const std::string& uid) {
    m_master.RemoveItem(uid);
    m_refs.erase(uid);
  }

  // The closure as a depth-first walk from the compound gives it.
  std::vector<std::string> ExpectedClosure(const std::string& root) const {
    std::vector<std::string> order;
    std::set<std::string> seen;
    const std::function<void(const std::string&)> visit = [&](const std::string& uid) {
      // Marks the uid before going deeper, which is what ends the walk on a cycle. With c1 reading
      // v0 and c2, and c2 reading c1 and v1, the result is c1, v0, c2, v1.
      if (!seen.insert(uid).second) return;
      const auto item = m_refs.find(uid);
      // A uid without an item is skipped, just as the library leaves out a dangling reference.
      if (item == m_refs.end()) return;
      order.push_back(uid);
      for (const std::string& ref : item->second) visit(ref);
    };
    const auto item = m_refs.find(root);
    // The first letter tells compounds from values and ghosts here. A root that is no compound, or
    // has been removed, has an empty closure.
    if (item != m_refs.end() && root[0] == 'c') visit(root);
    return order;
  }

  static constexpr int kValues = 6;
  static constexpr int kCompounds = 24;
  // A fixed seed makes the edits repeat from run to run. One more draw anywhere shifts every later
  // one, so a failure has to be studied with the draws unchanged.
  std::mt19937 m_random{20261224};
  // The test's own record of every item and its references in graph order. It has to change with
  // each edit, since the expected closures come from it alone.
  std::map<std::string, std::vector<std::string>> m_refs;
};

// Closures made while others are held take the closures of the compounds
// they instance; after every edit (of a shared callee, one that makes or
// breaks a cycle, a removal and a return, a rename) every closure, held or
// new, in the master and in a slave, lists what a walk of its own lists.
TEST_F(ClosureSharingTest, SharedClosuresEqualAWalkOfTheirOwnAfterEveryEdit) {
  SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  std::vector<std::string> roots;
  for (int i = 0; i < kCompounds; ++i) roots.push_back("c" + std::to_string(i));
  // The closures are made in mixed order, so some compounds get theirs before those that instance
  // them and others after.
  std::shuffle(roots.begin(), roots.end(), m_random);
  // Holding a closure for every compound keeps them available for sharing, and makes each edit
  // reach many closures at once.
  std::vector<std::pair<std::string, CompoundAndDependenciesAccessor>> held;
  std::vector<std::pair<std::string, CompoundAndDependenciesAccessor>> heldInSlave;
  for (const std::string& root : roots) {
    held.emplace_back(root, ClosureOf(root));
    heldInSlave.emplace_back(root, ClosureIn(slave, root));
  }
  const auto expectAll = [&](const std::string& edit) {
    for (const auto& [root, closure] : held) {
      EXPECT_EQ(Uids(closure), ExpectedClosure(root)) << root << " in the master after " << edit;
    }
    for (const auto& [root, closure] : heldInSlave) {
      EXPECT_EQ(Uids(closure), ExpectedClosure(root)) << root << " in the slave after " << edit;
    }
    // Besides the held ones, three closures are made anew after each edit, as these can take over
    // parts of the held ones, including parts the edit has just changed.
    for (int i = 0; i < 3; ++i) {
      const std::string root = RandomCompound();
      EXPECT_EQ(Uids(ClosureOf(root)), ExpectedClosure(root))
          << "new " << root << " after " << edit;
      EXPECT_EQ(Uids(ClosureIn(slave, root)), ExpectedClosure(root))
          << "new " << root << " in the slave after " << edit;
    }
  };
  expectAll("nothing");

  std::set<std::string> removed;
  for (int edit = 0; edit < 120; ++edit) {
    // The slave was brought up to date in the round before, so this is also the master's version
    // before the edit.
    const std::uint64_t from = slave.GetSyncVersion();
    const std::string uid = RandomCompound();
    std::string what;
    switch (m_random() % 5) {
      case 0:
        if (removed.count(uid) != 0) {
          // Comes back with new random references. The closure held since the start must fill
          // again, having been empty while its compound was gone.
          AddCompound(uid);
          removed.erase(uid);
          what = "re-creating " + uid;
        } else {
          Remove(uid);
          removed.insert(uid);
          what = "removing " + uid;
        }
        break;
      case 1:
        // v0 is not removed in this test, so the rename has an item to work on. No closure may
        // change through it, but the slave must still take the change set.
        m_master.RenameItem("v0", "renamed " + std::to_string(edit));
        what = "a rename";
        break;
      case 2:
        // References to ghost0 are there whether the item exists or not. Adding and removing it
        // must make it appear in and vanish from the closures without any graph being edited.
        if (m_refs.count("ghost0") != 0) {
          Remove("ghost0");
          what = "removing ghost0";
        } else {
          AddValue("ghost0");
          what = "adding ghost0";
        }
        break;
      default:
        // Setting the graph of a removed compound would throw. The round is skipped before
        // anything has changed, so master, slave and model still agree.
        if (removed.count(uid) != 0) continue;
        SetCompound(uid, RandomReferences(), false);
        what = "editing " + uid;
    }
    std::unique_ptr<ChangeSet> changes(m_master.GetChanges(from, m_master.GetChangeVersion()));
    ASSERT_TRUE(changes);
    ASSERT_TRUE(slave.ApplyChanges(changes.get()));
    expectAll(what);
    // Stops at the first edit that goes wrong; later rounds would mostly repeat the same
    // difference and hide which edit caused it.
    if (HasFailure()) return;
  }
}

}  // namespace
