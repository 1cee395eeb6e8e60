/*
 * Tests how item-library holders track the items they depend on and how they turn them into a
 * binarization stamp. The fixture builds a small graph library and Bind points a holder at one
 * item. Library edits then reach the holder through its registrations: it marks the fake asset
 * dirty at once but recomputes its dependencies only when the batch ends. Expected stamps are
 * built separately by feeding an MD5 hasher by hand, so the order of seed, versions and items is
 * checked too. The tool versions are global state that the fixture puts back after each test.
 */
#include "assets/item_library_asset.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/binary_writer.h"
#include "assetdb/db_object_id.h"
#include "assetdb/hasher.h"
#include "assets/closure_compound_asset.h"
#include "compiler/versions.h"
#include "datamodel/internal.h"
#include "graph_test_support.h"

namespace {

using namespace graphtest;
using compiler::CBinarizationClosureItemLibraryCompoundAsset;
using compiler::CItemLibraryAsset;
using kesh::fwk::CBinarizationStamp;

// A plain holder that counts how often its dependencies are computed.
class CCountingAsset : public CItemLibraryAsset {
 public:
  int m_computations = 0;

 protected:
  // Counts and then forwards, so the holder behaves as the class under test does and the count
  // covers computations started by SetFrom as well as those at the end of a batch.
  void ComputeDependencies() override {
    ++m_computations;
    CItemLibraryAsset::ComputeDependencies();
  }
};

// The compound holder, counting computations and showing its entry.
class CCountingCompoundAsset : public CBinarizationClosureItemLibraryCompoundAsset {
 public:
  int m_computations = 0;
  std::size_t EntryCount() { return Dependencies().size(); }
  // Reads the first entry without a check, so it may be called only while EntryCount() is at least
  // 1.
  datamodel::ContextIndex EntryIndex() {
    return Dependencies().begin()->second.GetAccessor().GetContextIndex();
  }

 protected:
  void ComputeDependencies() override {
    ++m_computations;
    CBinarizationClosureItemLibraryCompoundAsset::ComputeDependencies();
  }
};

// Registrations are counted by listener address. The cast picks the notification base first,
// because that base may lie at another address than the holder itself, and a plain conversion to
// void pointer would then match nothing.
const void* Listener(CItemLibraryAsset& holder) {
  return static_cast<datamodel::IBaseClassificationItemNotification*>(&holder);
}

// Library: top -> (mid, shared, s), mid -> (v1, shared); other -> v2.
// "shared" is reached twice from top.
class HolderTest : public LibraryFixture {
 protected:
  // The base SetUp has to run first, since it provides the library and the accessor used below.
  // Values all start at 2, which later tests rely on when they set a value back to get an earlier
  // stamp again.
  void SetUp() override {
    LibraryFixture::SetUp();
    Edit([](datamodel::CMasterItemLibrary& library) {
      for (const char* uid : {"v1", "v2", "shared", "s"}) library.AddItem(Value(uid, 2));
      library.AddItem(Scale("mid", {"v1", "shared"}));
      library.AddItem(Outer("top", "mid", {"shared", "s"}));
      library.AddItem(Scale("other", {"v2"}));
    });
    m_asset = std::make_unique<CFakeTrackedAsset>(m_master);
    // The binarizer version is a static member that some tests raise. Without saving it here and
    // restoring it in TearDown, the raised number would leak into the stamps of the tests that run
    // next.
    m_savedBinarizer = mox4::CalderBinaryWriter::m_binarizerVersion;
  }
  void TearDown() override {
    mox4::CalderBinaryWriter::m_binarizerVersion = m_savedBinarizer;
    compiler::SetCompilerVersionForTesting(0);
    compiler::SetBackendVersionForTesting(0);
  }

  // Binds holder to uid as the tracked asset would.
  void Bind(CItemLibraryAsset& holder, const datamodel::ItemID& item) {
    // SetFrom computes the dependencies, so a counting holder stands at one computation after
    // Bind. A test that passes several holders the same asset may call SetFrom alone for those
    // whose dirty marks it does not look at.
    holder.SetFrom(m_master, item, m_asset.get());
    m_asset->Follow(&holder);
  }

  // The stamp of the given items, fed to the hasher by hand in the stated
  // order: seed, binarizer version, each item's value asset, then (for
  // compounds) the compiler and back-end versions.
  CBinarizationStamp HandStamp(const std::vector<std::string>& uids, bool compound) {
    // The seed goes in first and the order of every later step matters, as the hash runs over one
    // byte stream. A uid listed twice is hashed twice, which lets a test show that the holder does
    // not do so.
    mox4::Hasher hasher(datamodel::Internal::CBaseTopoCommand::GetStampName());
    AppendLittle(hasher, mox4::CalderBinaryWriter::m_binarizerVersion);
    for (const std::string& uid : uids) {
      const mox4::MOXHandle<mox4::IValueAsset> value =
          m_library->GetAssetDatabase()->GetValueAsset(mox4::DbObjectId(uid));
      // The hasher takes handles of the general asset type, so the value handle is rebuilt as one
      // from its cache index and instance.
      const mox4::MOXHandle<mox4::IAsset> asset = mox4::MOXHandleSpecializedBase<mox4::IAsset>(
          mox4::AssignCast(value.GetCacheIndex(), value.GetInstance()), value.GetInstance());
      hasher.AddAsset(asset, nullptr);
    }
    // The base holder leaves these two out, so its stamp stays the same when only the compiler or
    // the back end changes.
    if (compound) {
      AppendLittle(hasher, compiler::GetCompilerVersion());
      AppendLittle(hasher, compiler::GetBackendVersion(0));
    }
    const VuskUID digest = hasher.ComputeMD5();
    CBinarizationStamp stamp;
    // An MD5 digest has 16 bytes. They are copied as they lie in memory, so the stamp words keep
    // the digest's byte order on every host.
    std::memcpy(stamp.m_words, digest.Bytes(), 16);
    return stamp;
  }

  // Writes the lowest byte first by shifting, whatever the host's own byte order: 0x01020304 is
  // fed as 04 03 02 01.
  static void AppendLittle(mox4::Hasher& hasher, std::uint32_t number) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
    hasher.Append(bytes, 4);
  }

  std::unique_ptr<CFakeTrackedAsset> m_asset;
  // Written in SetUp before a test can change the version, read back in TearDown.
  std::uint32_t m_savedBinarizer = 0;
};

// --- Registrations ---

TEST_F(HolderTest, PlainHolderDependsOnNothingAndRegistersNothing) {
  CCountingAsset holder;
  Bind(holder, CompoundId("top"));
  // The one computation is the one SetFrom makes. For the base class it yields no entries, so even
  // the item the holder is bound to is no dependency.
  EXPECT_EQ(holder.m_computations, 1);
  EXPECT_FALSE(holder.IsDependency(CompoundId("top")));
  EXPECT_EQ(Registrations(Listener(holder)), 0u);
}

// Ties the number of registrations to the number of entries through adding, repeating, refusing
// and removing. A registration left over would call the holder for an item it no longer holds.
TEST_F(HolderTest, OneRegistrationPerDependencyForAsLongAsTheEntry) {
  CItemLibraryAsset holder;
  Bind(holder, CompoundId("top"));
  holder.AddDependency(ValueId("v1"));
  // Adding the same item again must leave the single entry and its registration alone; a second
  // registration would report each edit twice.
  holder.AddDependency(ValueId("v1"));
  EXPECT_TRUE(holder.IsDependency(ValueId("v1")));
  EXPECT_EQ(Registrations(Listener(holder)), 1u);

  holder.AddDependency(ValueId("missing"));  // no valid model: nothing added
  holder.AddDependency(CompoundId("v2"));    // a value item asked for as a compound
  EXPECT_FALSE(holder.IsDependency(ValueId("missing")));
  EXPECT_FALSE(holder.IsDependency(CompoundId("v2")));
  EXPECT_EQ(Registrations(Listener(holder)), 1u);

  holder.RemoveDependency(ValueId("v2"));  // not held: nothing happens
  EXPECT_EQ(Registrations(Listener(holder)), 1u);
  holder.RemoveDependency(ValueId("v1"));
  EXPECT_FALSE(holder.IsDependency(ValueId("v1")));
  EXPECT_EQ(Registrations(Listener(holder)), 0u);
}

TEST_F(HolderTest, DestroyingAHolderUnregistersEveryEntry) {
  auto holder = std::make_unique<CItemLibraryAsset>();
  Bind(*holder, CompoundId("top"));
  holder->AddDependency(ValueId("v1"));
  holder->AddDependency(ValueId("v2"));
  holder->AddDependency(CompoundId("mid"));
  // The address is taken while the holder still exists, because the cast needs a live object.
  // Afterwards it serves only as a key for counting and is not dereferenced.
  const void* listener = Listener(*holder);
  ASSERT_EQ(Registrations(listener), 3u);
  // The asset must let go of the holder before it is destroyed, or it would keep a dangling
  // pointer to it.
  m_asset->Follow(nullptr);
  holder.reset();
  EXPECT_EQ(Registrations(listener), 0u);
  // The library no longer reaches the holder: an edit calls nobody.
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v1", {datamodel::ValueType::kFloat, 9});
  });
  EXPECT_EQ(m_asset->m_dirtyCalls, 0);
}

TEST_F(HolderTest, ACopyRegistersForItselfAndItsRegistrationsEndWithIt) {
  CItemLibraryAsset source;
  Bind(source, CompoundId("top"));
  source.AddDependency(ValueId("v1"));
  source.AddDependency(ValueId("v2"));
  {
    // The copy is a listener of its own, so its two entries need two registrations under its own
    // address. Sharing those of the source would leave the copy deaf, or remove the source's when
    // the copy ends.
    CItemLibraryAsset copy(source);
    EXPECT_TRUE(copy.IsDependency(ValueId("v2")));
    EXPECT_EQ(Registrations(Listener(copy)), 2u);
    EXPECT_EQ(Registrations(Listener(source)), 2u);
  }
  EXPECT_EQ(Registrations(Listener(source)), 2u);
  // Only the source is called now, and it marks the asset once.
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v1", {datamodel::ValueType::kFloat, 9});
  });
  // One value edit gives one call. A registration that had outlived the copy would add another
  // call, on a destroyed object.
  EXPECT_EQ(m_asset->m_dirtyCalls, 1);
}

// The library is torn down while the holder still has a closure entry and an entry for v2.
// Accessors do not keep a library alive, so dropping m_library ends it, and the holder has to cope
// with entries whose library is gone.
TEST_F(HolderTest, AHolderOutlivingItsLibraryEndsQuietly) {
  auto holder = std::make_unique<CBinarizationClosureItemLibraryCompoundAsset>();
  Bind(*holder, CompoundId("top"));
  holder->AddDependency(ValueId("v2"));
  m_asset.reset();
  m_master = datamodel::MasterItemLibraryAccessor();
  m_library.reset();
  // The closure went with its library: nothing left to hash but the versions.
  EXPECT_EQ(holder->GetBinarizationStamp(), HandStamp({}, true));
  holder.reset();  // must not reach the library's registrations
}

TEST_F(HolderTest, SetFromAgainDropsTheOldRegistrations) {
  CCountingCompoundAsset holder;
  Bind(holder, CompoundId("top"));
  // The closure of top has five items but counts as one entry, so one registration is right both
  // before and after the switch.
  ASSERT_EQ(Registrations(Listener(holder)), 1u);
  Bind(holder, CompoundId("other"));
  EXPECT_EQ(Registrations(Listener(holder)), 1u);
  EXPECT_TRUE(holder.IsDependency(CompoundId("other")));
  EXPECT_FALSE(holder.IsDependency(CompoundId("top")));
  // The old closure's items no longer reach the holder; the new one's do.
  Edit([](datamodel::CMasterItemLibrary& library) {
    // v1 lies only in the closure of top and v2 only in that of other, so the two edits tell old
    // and new registrations apart: no dirty call for the first, one for the second.
    library.SetValue("v1", {datamodel::ValueType::kFloat, 9});
  });
  EXPECT_EQ(m_asset->m_dirtyCalls, 0);
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v2", {datamodel::ValueType::kFloat, 9});
  });
  EXPECT_EQ(m_asset->m_dirtyCalls, 1);
}

// --- Change flow ---

TEST_F(HolderTest, ValueChangeMarksDirtyAndKeepsTheDependencies) {
  // A changed value leaves the shape of the graph alone, so the stamp is out of date but the set
  // of dependencies is not. The entry added by hand would be lost if a recomputation ran.
  CCountingAsset holder;
  Bind(holder, CompoundId("top"));
  holder.AddDependency(ValueId("v1"));
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v1", {datamodel::ValueType::kFloat, 9});
  });
  EXPECT_TRUE(m_asset->IsDirty());
  EXPECT_EQ(holder.m_computations, 1);  // only SetFrom's
  EXPECT_TRUE(holder.IsDependency(ValueId("v1")));
}

// Separates the two reactions to a topology change. Marking dirty happens inside the batch, once
// per change, while the recomputation waits for the end, when the library has its final shape.
TEST_F(HolderTest, TopologyChangeMarksDirtyAndRecomputesAtTheEndOfTheBatch) {
  CCountingAsset holder;
  Bind(holder, CompoundId("top"));
  holder.AddDependency(CompoundId("mid"));
  m_library->BeginChanges();
  // Two edits of the same graph give two dirty calls but must lead to a single recomputation,
  // taking the count from 1 to 2.
  m_library->SetGraph("mid", ScaleGraph({"v2"}));
  m_library->SetGraph("mid", ScaleGraph({"v1"}));
  EXPECT_EQ(m_asset->m_dirtyCalls, 2);
  EXPECT_EQ(holder.m_computations, 1) << "recomputed during the batch";
  m_library->EndChanges();
  EXPECT_EQ(holder.m_computations, 2) << "two topology changes, one recomputation";
  // The base holder's computation depends on nothing.
  EXPECT_FALSE(holder.IsDependency(CompoundId("mid")));
  // The flag was cleared: the next batch without topology change computes nothing.
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v1", {datamodel::ValueType::kFloat, 9});
  });
  EXPECT_EQ(holder.m_computations, 2);
}

TEST_F(HolderTest, InterfaceChangesAreIgnored) {
  CCountingAsset holder;
  Bind(holder, CompoundId("top"));
  // An accessor on no item is enough, as the holder must not look at it. The calls are made
  // directly, without the library between, and OnEndChanges follows to show that no recomputation
  // was left pending.
  datamodel::ItemAccessor item;
  holder.OnUIChange(item);
  holder.OnEndChanges();
  EXPECT_EQ(m_asset->m_dirtyCalls, 0);
  EXPECT_EQ(holder.m_computations, 1);
}

// --- The compound holder ---

TEST_F(HolderTest, CompoundHolderHasOneEntryThatHearsItsWholeClosure) {
  CCountingCompoundAsset holder;
  // The holder depends on top's closure as one entry. Its members are heard through that entry and
  // so are not dependencies in their own right, as the loop below checks.
  Bind(holder, CompoundId("top"));
  EXPECT_TRUE(holder.IsDependency(CompoundId("top")));
  for (const datamodel::ItemID& inClosure : {CompoundId("mid"), ValueId("v1"), ValueId("shared")}) {
    EXPECT_FALSE(holder.IsDependency(inClosure));
  }
  EXPECT_EQ(Registrations(Listener(holder)), 1u);

  // Table: which edit reaches the holder.
  struct SCase {
    const char* uid;
    bool reaches;
  };
  // The values start at 2 and are set to 7, so each edit is a real change. v2 belongs only to
  // other and is the case that must stay silent.
  for (const SCase& c :
       {SCase{"v1", true}, SCase{"shared", true}, SCase{"s", true}, SCase{"v2", false}}) {
    // The dirty flag stays set once marked, so it is cleared before each edit; otherwise the v2
    // case would see the mark left by s.
    m_asset->ResetDirty();
    Edit([&](datamodel::CMasterItemLibrary& library) {
      library.SetValue(c.uid, {datamodel::ValueType::kFloat, 7});
    });
    EXPECT_EQ(m_asset->IsDirty(), c.reaches) << c.uid;
  }
  EXPECT_EQ(holder.m_computations, 1) << "value changes recompute nothing";
}

TEST_F(HolderTest, CompoundRecomputationRebuildsTheClosureInPlace) {
  CCountingCompoundAsset holder;
  Bind(holder, CompoundId("top"));
  // Registrations are tied to a context index. Keeping the closure's index through the
  // recomputation means that the existing registration goes on working, so the index is noted
  // before the edit.
  const datamodel::ContextIndex closureIndex = holder.EntryIndex();
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetGraph("mid", ScaleGraph({"v2"}));  // mid now reads v2 instead of v1
    // Takes away top's direct use of shared, which mid has just dropped as well. Both edits are in
    // one batch, so the count goes from 1 to 2 and not to 3.
    library.SetGraph("top", Outer("top", "mid", {"s"}).m_graph);
  });
  EXPECT_EQ(holder.m_computations, 2);
  EXPECT_EQ(holder.EntryCount(), 1u);
  EXPECT_EQ(holder.EntryIndex(), closureIndex) << "a new closure was made instead of a rebuild";
  EXPECT_EQ(Registrations(Listener(holder)), 1u);

  // The topology edit has already marked the asset dirty; without the reset the check below would
  // pass even if v2 were not heard.
  m_asset->ResetDirty();
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v2", {datamodel::ValueType::kFloat, 5});
  });
  EXPECT_TRUE(m_asset->IsDirty()) << "the new dependency is not heard";
}

TEST_F(HolderTest, NonCompoundsGetNoEntryAndTheVersionsOnlyStamp) {
  // With no closure the holder still hashes the seed and the three versions, so all three cases
  // below share one expected stamp.
  const CBinarizationStamp versionsOnly = HandStamp({}, true);
  struct SCase {
    const char* what;
    datamodel::ItemID item;
  };
  for (const SCase& c :
       {SCase{"missing", CompoundId("missing")}, SCase{"value as compound", CompoundId("v1")},
        SCase{"value item", ValueId("v1")}}) {
    CCountingCompoundAsset holder;
    Bind(holder, c.item);
    EXPECT_EQ(holder.EntryCount(), 0u) << c.what;
    EXPECT_EQ(Registrations(Listener(holder)), 0u) << c.what;
    EXPECT_EQ(holder.GetBinarizationStamp(), versionsOnly) << c.what;
  }
}

TEST_F(HolderTest, RemovedCompoundDropsToTheVersionsOnlyStamp) {
  CBinarizationClosureItemLibraryCompoundAsset holder;
  Bind(holder, CompoundId("other"));
  // The edit ends its own batch, so by the next line the holder has recomputed and found nothing
  // under the uid. The entry must go, rather than stay with an empty closure.
  Edit([](datamodel::CMasterItemLibrary& library) { library.RemoveItem("other"); });
  EXPECT_FALSE(holder.IsDependency(CompoundId("other")));
  EXPECT_EQ(holder.GetBinarizationStamp(), HandStamp({}, true));
}

// --- Stamps ---

TEST_F(HolderTest, CompoundStampHashesTheClosureInOrderEachItemOnce) {
  // Traced for top: its own item comes first, then its values shared and s, then mid. Of mid's two
  // values only v1 is still new, which gives five items.
  CBinarizationClosureItemLibraryCompoundAsset holder;
  Bind(holder, CompoundId("top"));
  // Closure order: the compound, then depth first in node order; "shared"
  // is reached from top and from mid and is hashed at its first place.
  const CBinarizationStamp expected = HandStamp({"top", "shared", "s", "mid", "v1"}, true);
  EXPECT_EQ(holder.GetBinarizationStamp(), expected);
  // Feeds shared a second time at the place where mid reaches it, which is what a walk without a
  // record of visited items would hash.
  EXPECT_NE(holder.GetBinarizationStamp(),
            HandStamp({"top", "shared", "s", "mid", "v1", "shared"}, true));
  // The same five items in another order must give another stamp, which shows that the equality
  // above really pins the order.
  EXPECT_NE(holder.GetBinarizationStamp(), HandStamp({"top", "mid", "v1", "shared", "s"}, true))
      << "the closure's order made no difference";
}

TEST_F(HolderTest, BaseStampHashesTheDependenciesInItemOrderWithoutToolVersions) {
  CItemLibraryAsset holder;
  Bind(holder, CompoundId("top"));
  // Added as v2, shared, mid but hashed as mid, shared, v2: item ids sort by uid, so the stamp
  // does not depend on the order of the calls. mid adds only its own asset here, and v1, which it
  // reads, is not hashed.
  holder.AddDependency(ValueId("v2"));
  holder.AddDependency(ValueId("shared"));
  holder.AddDependency(CompoundId("mid"));
  EXPECT_EQ(holder.GetBinarizationStamp(), HandStamp({"mid", "shared", "v2"}, false));
}

TEST_F(HolderTest, CompoundStampFollowsTheClosureContent) {
  CBinarizationClosureItemLibraryCompoundAsset holder;
  Bind(holder, CompoundId("top"));
  // The starting stamp serves twice: an edit of v2, outside the closure, must keep it, and setting
  // v1 from 2 to 5 and back to 2 must bring it back. The stamp thus depends on content, not on how
  // many edits there were.
  const CBinarizationStamp before = holder.GetBinarizationStamp();
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v2", {datamodel::ValueType::kFloat, 5});
  });
  EXPECT_EQ(holder.GetBinarizationStamp(), before)
      << "an item outside the closure changed the stamp";
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v1", {datamodel::ValueType::kFloat, 5});
  });
  const CBinarizationStamp after = holder.GetBinarizationStamp();
  EXPECT_NE(after, before);
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v1", {datamodel::ValueType::kFloat, 2});
  });
  EXPECT_EQ(holder.GetBinarizationStamp(), before) << "the same content gives the same stamp";
}

TEST_F(HolderTest, EveryStampChangesWithTheVersionsItHashes) {
  CBinarizationClosureItemLibraryCompoundAsset compound;
  Bind(compound, CompoundId("top"));
  // Has an empty closure, so its stamp can change only through the versions.
  CBinarizationClosureItemLibraryCompoundAsset missing;
  missing.SetFrom(m_master, CompoundId("missing"), m_asset.get());
  CItemLibraryAsset base;
  base.SetFrom(m_master, CompoundId("top"), m_asset.get());
  base.AddDependency(ValueId("v1"));

  struct SCase {
    const char* version;
    std::function<void()> change;
    // Says whether the base holder's stamp is to change too. It hashes the binarizer version but
    // neither of the others.
    bool changesBase;
  };
  const std::vector<SCase> cases = {
      {"binarizer", [] { mox4::CalderBinaryWriter::m_binarizerVersion += 1; }, true},
      {"compiler",
       [] { compiler::SetCompilerVersionForTesting(compiler::GetCompilerVersion() + 1); }, false},
      {"back end",
       [] { compiler::SetBackendVersionForTesting(compiler::GetBackendVersion(0) + 1); }, false},
  };
  for (const SCase& c : cases) {
    // Taken afresh for each case, since the changes add up: when the compiler case runs, the
    // binarizer version is already raised.
    const CBinarizationStamp compoundBefore = compound.GetBinarizationStamp();
    const CBinarizationStamp missingBefore = missing.GetBinarizationStamp();
    const CBinarizationStamp baseBefore = base.GetBinarizationStamp();
    c.change();
    EXPECT_NE(compound.GetBinarizationStamp(), compoundBefore) << c.version;
    EXPECT_NE(missing.GetBinarizationStamp(), missingBefore) << c.version;
    // Compares two truth values, so the base stamp must change where the table says so and must
    // stay equal where it does not.
    EXPECT_EQ(base.GetBinarizationStamp() != baseBefore, c.changesBase) << c.version;
  }
}

// The stamps' bytes are what cache files of earlier builds are named and
// checked by: a holder computed the same way or not, they stay these.
TEST_F(HolderTest, StampBytesStayThoseOfEarlierBuilds) {
  // Pins literal bytes, where the other stamp tests compare two computations of the same build. A
  // change made alike in the holder and in HandStamp would pass those and be caught only here.
  CBinarizationClosureItemLibraryCompoundAsset top, other, missing;
  Bind(top, CompoundId("top"));
  other.SetFrom(m_master, CompoundId("other"), m_asset.get());
  missing.SetFrom(m_master, CompoundId("missing"), m_asset.get());
  CItemLibraryAsset base;
  base.SetFrom(m_master, CompoundId("top"), m_asset.get());
  base.AddDependency(ValueId("v2"));
  base.AddDependency(CompoundId("mid"));
  struct SCase {
    const char* what;
    CItemLibraryAsset& holder;
    // Holds for the versions in force as well as for the items: raising the binarizer version
    // changes all four strings, the compiler or back-end version the three of the compound
    // holders.
    const char* hex;
  };
  const SCase cases[] = {
      {"closure of five", top, "c2cd371728d86e91b620cc3f906238d9"},
      {"closure of two", other, "923d9e474dcb51d06e2ca0fad91048bf"},
      {"versions only", missing, "4893edcf7533efde0b083d03dd1c5251"},
      {"base holder", base, "45ea9c8cdc0f5d904d50c96223f84d29"},
  };
  for (const SCase& c : cases) {
    const CBinarizationStamp stamp = c.holder.GetBinarizationStamp();
    const auto* bytes = reinterpret_cast<const unsigned char*>(stamp.m_words);
    std::string hex;
    for (int i = 0; i < 16; ++i) {
      static const char kDigits[] = "0123456789abcdef";
      // High half of the byte first, so a byte 0x4f is written as "4f" and a small one such as
      // 0x07 keeps its leading zero.
      hex += kDigits[bytes[i] >> 4];
      hex += kDigits[bytes[i] & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.what;
  }
}

// Stamps read what the library keeps between them (each item's digest,
// each closure's items): after every kind of edit a holder that lived
// through the edits gives the stamp that a holder on a fresh copy of the
// library computes from scratch.
TEST_F(HolderTest, KeptStampsEqualFreshOnesAfterEveryKindOfEdit) {
  using Library = datamodel::CMasterItemLibrary;
  // All three holders live through every edit below, so whatever the library or a holder keeps
  // from an earlier stamp has the chance to be out of date.
  const std::vector<std::string> compounds = {"top", "mid", "other"};
  std::vector<std::unique_ptr<CFakeTrackedAsset>> assets;
  std::vector<std::unique_ptr<CBinarizationClosureItemLibraryCompoundAsset>> holders;
  for (const std::string& uid : compounds) {
    // Each holder gets its own asset, as one asset follows one holder at a time.
    assets.push_back(std::make_unique<CFakeTrackedAsset>(m_master));
    holders.push_back(std::make_unique<CBinarizationClosureItemLibraryCompoundAsset>());
    holders.back()->SetFrom(m_master, CompoundId(uid), assets.back().get());
    assets.back()->Follow(holders.back().get());
  }
  const auto fresh = [&](const std::string& uid) {
    // Adds the current items one by one to a new library. The local owner must last until the
    // stamp is returned, because the accessor does not keep the library alive.
    auto copy = Library::Create("graph.test");
    datamodel::MasterItemLibraryAccessor accessor(copy);
    copy->BeginChanges();
    for (const datamodel::ItemID& id : m_library->GetItemIDs()) {
      copy->AddItem(*m_library->FindCurrentItem(datamodel::ItemIDUnlock::GetItemIDUID(id)));
    }
    copy->EndChanges();
    CBinarizationClosureItemLibraryCompoundAsset holder;
    // No asset is needed: the copy is not edited after this, so there is nothing to mark dirty.
    holder.SetFrom(accessor, CompoundId(uid), nullptr);
    return holder.GetBinarizationStamp();
  };
  const auto number = [](double n) { return datamodel::Value{datamodel::ValueType::kFloat, n}; };
  struct SCase {
    const char* edit;
    std::function<void(Library&)> apply;
  };
  // The cases run in order on the same library and build on one another. The step from 0.0 to -0.0
  // is there because the two compare equal as numbers yet differ in their bits, so a digest kept
  // on the strength of a plain comparison could be stale.
  const SCase cases[] = {
      {"a value changed", [&](Library& l) { l.SetValue("v1", number(5)); }},
      {"a value set to 0.0", [&](Library& l) { l.SetValue("shared", number(0.0)); }},
      {"0.0 to -0.0", [&](Library& l) { l.SetValue("shared", number(-0.0)); }},
      {"a dependency added",
       [](Library& l) {
         l.SetGraph("mid", ScaleGraph({"v1", "shared", "v2"}));
       }},
      {"the added dependency changed", [&](Library& l) { l.SetValue("v2", number(3)); }},
      {"a dependency removed", [](Library& l) { l.SetGraph("mid", ScaleGraph({"v1"})); }},
      {"a value deleted", [](Library& l) { l.RemoveItem("s"); }},
      {"the value re-created", [](Library& l) { l.AddItem(Value("s", 9)); }},
      {"a compound deleted", [](Library& l) { l.RemoveItem("mid"); }},
      {"the compound re-created",
       [](Library& l) {
         // While mid was gone, top still referred to it, so adding it again has to bring it back
         // into top's closure. The new references are also in another order, v2 before v1.
         l.AddItem(Scale("mid", {"v2", "v1"}));
       }},
      {"a renamed item", [](Library& l) { l.RenameItem("v1", "renamed"); }},
      {"edits of one batch",
       [&](Library& l) {
         l.SetValue("v2", number(-1));
         // Brings s into the closure of other in the middle of the batch; the next edit then
         // changes s, so the stamp must contain both the new member and its latest value.
         l.SetGraph("other", ScaleGraph({"v2", "s"}));
         l.SetValue("s", number(4));
       }},
      {"the compiler version",
       [](Library&) {
         // The versions lie outside the library, so the edit around this call changes no item. A
         // stamp kept as a whole and dropped only on item edits would be wrong here.
         compiler::SetCompilerVersionForTesting(compiler::GetCompilerVersion() + 1);
       }},
      {"the back-end version",
       [](Library&) { compiler::SetBackendVersionForTesting(compiler::GetBackendVersion(0) + 1); }},
      {"the binarizer version",
       [](Library&) { mox4::CalderBinaryWriter::m_binarizerVersion += 1; }},
  };
  // Checks the starting state and also makes every holder compute a stamp before the first edit,
  // so that kept data exists for the edits to outdate.
  for (std::size_t i = 0; i < compounds.size(); ++i) {
    EXPECT_EQ(holders[i]->GetBinarizationStamp(), fresh(compounds[i])) << compounds[i];
  }
  for (const SCase& c : cases) {
    Edit(c.apply);
    for (std::size_t i = 0; i < compounds.size(); ++i) {
      EXPECT_EQ(holders[i]->GetBinarizationStamp(), fresh(compounds[i]))
          << compounds[i] << " after " << c.edit;
    }
  }
}

// A slave copy has no asset database: every item of its closures is fed as
// a missing asset.
TEST_F(HolderTest, HolderOnASlaveHashesEachItemAsAMissingAsset) {
  const datamodel::SlaveItemLibraryAccessor slave = m_master.CreateSlave();
  CBinarizationClosureItemLibraryCompoundAsset holder;
  holder.SetFrom(slave, CompoundId("other"), nullptr);
  // Fed by hand instead of through HandStamp, which asks the master's database and would find real
  // assets.
  mox4::Hasher hasher(datamodel::Internal::CBaseTopoCommand::GetStampName());
  AppendLittle(hasher, mox4::CalderBinaryWriter::m_binarizerVersion);
  // The closure of other has two items, other and v2, and each is fed as a null handle. The number
  // of items therefore still shows in the stamp although their content does not.
  for (int item = 0; item < 2; ++item) hasher.AddAsset(mox4::MOXHandle<mox4::IAsset>(), nullptr);
  AppendLittle(hasher, compiler::GetCompilerVersion());
  AppendLittle(hasher, compiler::GetBackendVersion(0));
  const VuskUID digest = hasher.ComputeMD5();
  CBinarizationStamp expected;
  std::memcpy(expected.m_words, digest.Bytes(), 16);
  EXPECT_EQ(holder.GetBinarizationStamp(), expected);
}

// --- Stamp inputs ---

// What a holder says its stamp hashes is what it hashes: the stamp made from
// the inputs alone (seed, the first tool, each item's digest or the null
// marker, the other tools) is the holder's stamp, and each item carries its
// value asset's digest.
TEST_F(HolderTest, StampInputsAreExactlyWhatTheStampHashes) {
  CBinarizationClosureItemLibraryCompoundAsset compound;
  Bind(compound, CompoundId("top"));
  CItemLibraryAsset base;
  Bind(base, CompoundId("top"));
  base.AddDependency(ValueId("v2"));
  base.AddDependency(CompoundId("mid"));
  // Set after both holders are bound, so the inputs and the stamp must agree on the version in
  // force when they are asked, not on one noted at binding.
  compiler::SetCompilerVersionForTesting(7);
  struct SCase {
    const char* what;
    CItemLibraryAsset& holder;
    std::vector<std::string> uids;
    std::vector<std::string> tools;
  };
  const SCase cases[] = {
      {"compound",
       compound,
       {"top", "shared", "s", "mid", "v1"},
       {"binarizer", "compiler", "backend"}},
      {"base", base, {"mid", "v2"}, {"binarizer"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    kesh::fwk::SStampInputs inputs;
    ASSERT_TRUE(c.holder.GetStampInputs(inputs));
    std::vector<std::string> uids, tools;
    for (const auto& item : inputs.m_items) {
      uids.push_back(item.m_uid);
      // An item without content would need the null marker in the hash below; the loop there
      // appends digests only, so every item must have one.
      ASSERT_TRUE(item.m_hasContent);
      EXPECT_EQ(item.m_contentDigest, m_library->GetAssetDatabase()
                                          ->GetValueAsset(mox4::DbObjectId(item.m_uid))
                                          .GetInstance()
                                          ->GetContentDigest());
    }
    for (const auto& tool : inputs.m_tools) tools.push_back(tool.m_name);
    // Order counts here too: the closure order for the compound, uid order for the base holder.
    EXPECT_EQ(uids, c.uids);
    EXPECT_EQ(tools, c.tools);

    mox4::Hasher hasher(datamodel::Internal::CBaseTopoCommand::GetStampName());
    // The first tool is hashed before the items and the others after them, so the position in
    // m_tools carries meaning. Using at() makes an empty list fail with an exception instead of an
    // invalid read.
    AppendLittle(hasher, inputs.m_tools.at(0).m_number);
    // Appending the bare 16 bytes must equal what the holder gets by adding the asset itself, so a
    // reader of the inputs can rebuild the stamp without the asset database.
    for (const auto& item : inputs.m_items) hasher.Append(item.m_contentDigest.Bytes(), 16);
    for (std::size_t i = 1; i < inputs.m_tools.size(); ++i) {
      AppendLittle(hasher, inputs.m_tools[i].m_number);
    }
    const VuskUID digest = hasher.ComputeMD5();
    CBinarizationStamp fromInputs;
    std::memcpy(fromInputs.m_words, digest.Bytes(), 16);
    EXPECT_EQ(fromInputs, c.holder.GetBinarizationStamp());
  }
}

}  // namespace
