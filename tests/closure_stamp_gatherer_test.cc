#include "assets/closure_stamp_gatherer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assets/closure_compound_asset.h"
#include "graph_test_support.h"

namespace {

using namespace graphtest;
using compiler::CBinarizationClosureItemLibraryCompoundAsset;
using compiler::CClosureStampGatherer;

// Every field of stamp inputs as one text per item and per tool.
std::vector<std::string> Texts(const kesh::fwk::SStampInputs& inputs) {
  std::vector<std::string> texts;
  for (const kesh::fwk::SStampItem& item : inputs.m_items) {
    char digest[VuskUID::kTextLength + 1];
    item.m_contentDigest.GetStr(digest);
    texts.push_back(item.m_uid + (item.m_hasContent ? std::string(" ") + digest : " none"));
  }
  for (const kesh::fwk::SToolVersion& tool : inputs.m_tools) {
    texts.push_back(tool.m_name + " " + std::to_string(tool.m_number));
  }
  return texts;
}

// Holders bound to compounds as tracked assets bind them: what they say
// their stamps hash is the reference the gatherer is held to.
class GathererTest : public LibraryFixture {
 protected:
  std::vector<std::string> HolderSays(const std::string& uid) {
    auto& bound = m_holders[uid];
    if (!bound.m_holder) {
      bound.m_asset = std::make_unique<CFakeTrackedAsset>(m_master);
      bound.m_holder = std::make_unique<CBinarizationClosureItemLibraryCompoundAsset>();
      bound.m_holder->SetFrom(m_master, CompoundId(uid), bound.m_asset.get());
      bound.m_asset->Follow(bound.m_holder.get());
    }
    kesh::fwk::SStampInputs inputs;
    EXPECT_TRUE(bound.m_holder->GetStampInputs(inputs));
    return Texts(inputs);
  }

  std::vector<std::string> Gathered(const std::string& uid) {
    kesh::fwk::SStampInputs inputs;
    EXPECT_TRUE(m_gatherer.Collect(m_library->GetSnapshot(), CompoundId(uid),
                                   m_library->GetAssetDatabase(), inputs));
    return Texts(inputs);
  }

  void ExpectEveryCompoundAsItsHolder(const std::vector<std::string>& uids) {
    for (const std::string& uid : uids) {
      SCOPED_TRACE(uid);
      EXPECT_EQ(Gathered(uid), HolderSays(uid));
    }
  }

  struct SBound {
    std::unique_ptr<CFakeTrackedAsset> m_asset;
    std::unique_ptr<CBinarizationClosureItemLibraryCompoundAsset> m_holder;
  };
  std::map<std::string, SBound> m_holders;
  CClosureStampGatherer m_gatherer;
};

// Scale compounds read the uids given, in node order; the data model
// follows a read of a compound as it follows an instance.
//
// One library of the shapes closures take: a dependency reached on two
// paths, a cycle entered from outside it, a compound that references
// itself, a uid with no item, a uid referenced twice by one compound. One
// gatherer serves them in either order, so a table made for one compound
// serves the next as a fresh one would.
TEST_F(GathererTest, EveryCompoundGetsWhatItsHolderSaysInEitherOrder) {
  Edit([](datamodel::CMasterItemLibrary& library) {
    for (const char* uid : {"v1", "v2", "shared"}) library.AddItem(Value(uid, 2));
    library.AddItem(Scale("mid", {"v1", "shared"}));
    library.AddItem(Scale("top", {"mid", "shared", "v2"}));
    library.AddItem(Scale("a", {"b", "v1"}));
    library.AddItem(Scale("b", {"a", "v2"}));
    library.AddItem(Scale("entry", {"b"}));
    library.AddItem(Scale("self", {"self", "v1"}));
    library.AddItem(Scale("lost", {"gone", "v2", "gone"}));
    library.AddItem(Scale("twice", {"v1", "mid", "v1"}));
  });
  std::vector<std::string> uids = {"top", "mid", "a", "b", "entry", "self", "lost", "twice"};
  ExpectEveryCompoundAsItsHolder(uids);
  std::reverse(uids.begin(), uids.end());
  ExpectEveryCompoundAsItsHolder(uids);

  // Without a database no item has content: the digests kept from the
  // database are not given.
  kesh::fwk::SStampInputs without;
  ASSERT_TRUE(m_gatherer.Collect(m_library->GetSnapshot(), CompoundId("top"), nullptr, without));
  EXPECT_EQ(without.m_items.size(), 5u);
  for (const kesh::fwk::SStampItem& item : without.m_items) EXPECT_FALSE(item.m_hasContent);
  EXPECT_EQ(Gathered("top"), HolderSays("top")) << "the database came back";
}

// After an edit the library has a new snapshot: what the gatherer kept of
// the last one (references, digests) does not carry over.
TEST_F(GathererTest, EachEditIsSeenByTheSameGatherer) {
  Edit([](datamodel::CMasterItemLibrary& library) {
    for (const char* uid : {"v", "w"}) library.AddItem(Value(uid, 1));
    library.AddItem(Scale("inner", {"v"}));
    library.AddItem(Scale("outer", {"inner", "w"}));
  });
  struct SCase {
    const char* what;
    void (*edit)(datamodel::CMasterItemLibrary&);
  };
  const SCase cases[] = {
      {"a value read changes",
       [](auto& l) {
         l.SetValue("v", {datamodel::ValueType::kFloat, 9});
       }},
      {"a reference goes elsewhere", [](auto& l) { l.SetGraph("inner", ScaleGraph({"w"})); }},
      {"an item read goes", [](auto& l) { l.RemoveItem("w"); }},
      {"it comes back", [](auto& l) { l.AddItem(Value("w", 5)); }},
      {"a compound instanced goes", [](auto& l) { l.RemoveItem("inner"); }},
      {"a new one takes its uid",
       [](auto& l) {
         l.AddItem(Scale("inner", {"v", "w"}));
       }},
  };
  ExpectEveryCompoundAsItsHolder({"outer", "inner"});
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(c.edit);
    ExpectEveryCompoundAsItsHolder({"outer"});
    if (m_library->FindCurrentItem("inner") != nullptr) ExpectEveryCompoundAsItsHolder({"inner"});
  }
}

// Random libraries under random edits, gathered in random order by one
// gatherer, against the holders.
TEST_F(GathererTest, RandomLibrariesUnderEditsMatchTheirHolders) {
  std::mt19937 random(20261224);
  const int kCompounds = 30;
  const int kValues = 10;
  auto compound = [](int i) { return "c" + std::to_string(i); };
  auto anyUid = [&] {
    const int pick = static_cast<int>(random() % (kCompounds + kValues + 3));
    if (pick < kCompounds) return compound(pick);
    if (pick < kCompounds + kValues) return "v" + std::to_string(pick - kCompounds);
    return "gone" + std::to_string(pick);
  };
  auto anyRefs = [&] {
    std::vector<std::string> refs(random() % 5);
    for (std::string& ref : refs) ref = anyUid();
    return refs;
  };
  Edit([&](datamodel::CMasterItemLibrary& library) {
    for (int i = 0; i < kValues; ++i) library.AddItem(Value("v" + std::to_string(i), i));
    for (int i = 0; i < kCompounds; ++i) library.AddItem(Scale(compound(i), anyRefs()));
  });
  std::vector<std::string> uids;
  for (int i = 0; i < kCompounds; ++i) uids.push_back(compound(i));
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    std::shuffle(uids.begin(), uids.end(), random);
    ExpectEveryCompoundAsItsHolder(uids);
    Edit([&](datamodel::CMasterItemLibrary& library) {
      for (int edit = 0; edit < 3; ++edit) {
        const std::string value = "v" + std::to_string(random() % kValues);
        if (random() % 2 == 0) {
          library.SetGraph(compound(static_cast<int>(random() % kCompounds)),
                           ScaleGraph(anyRefs()));
        } else if (library.FindCurrentItem(value) != nullptr) {
          library.RemoveItem(value);
        } else {
          library.AddItem(Value(value, round));
        }
      }
    });
  }
}

TEST_F(GathererTest, AnItemThatIsNoCompoundOfTheSnapshotGivesNothing) {
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.AddItem(Value("v", 1));
    library.AddItem(Scale("c", {"v"}));
  });
  for (const datamodel::ItemID& item : {ValueId("v"), CompoundId("v"), CompoundId("nothing")}) {
    kesh::fwk::SStampInputs inputs;
    inputs.m_items.resize(1);
    EXPECT_FALSE(
        m_gatherer.Collect(m_library->GetSnapshot(), item, m_library->GetAssetDatabase(), inputs));
    EXPECT_TRUE(inputs.m_items.empty());
    EXPECT_TRUE(inputs.m_tools.empty());
  }
  EXPECT_EQ(Gathered("c"), HolderSays("c"));
}

}  // namespace
