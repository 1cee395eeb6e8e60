// The command's binarization session with the plug-in in the process: an
// item whose handle cannot be made, or whose request cannot be served, for
// lack of memory fails with a message of its own, and the other items are
// served as usual.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulty_factory.h"
#include "tracking_test_support.h"
#include "velmora/binarization_session.h"
#include "velmora/message_text.h"

namespace trackingtest {
namespace {

using testfaults::CFaultyFactory;

class CNoEvents final : public velmora::IItemEvents {
 public:
  void OnStatusChanged(const velmora::SItemState&) override {}
  void OnSettled(const velmora::SItemState&) override {}
};

class SessionTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_factory = new CFaultyFactory();
    m_manager->RegisterFactory(datamodel::OndrelType::gCompound, m_factory);  // the manager owns it
    Add(Value("v", 2.0));
    for (const char* uid : {"a", "b", "c"}) Add(Scale(uid, {"v"}));
  }

  std::vector<velmora::SCompoundChoice> Compounds() const {
    std::vector<velmora::SCompoundChoice> compounds;
    for (const char* uid : {"a", "b", "c"}) {
      compounds.push_back({datamodel::ItemID::Of(*m_library->FindCurrentItem(uid)), uid, uid});
    }
    return compounds;
  }

  CFaultyFactory* m_factory = nullptr;  // owned by the manager
  CNoEvents m_events;
};

TEST_F(SessionTest, AnItemThatCannotBeAskedForLackOfMemoryFailsAndTheOthersGoOn) {
  struct SCase {
    const char* m_what;
    CFaultyFactory::EFault m_fault;
    bool m_hasHandle;
  };
  for (const SCase& c : {SCase{"its handle cannot be made", CFaultyFactory::eTrackedAsset, false},
                         SCase{"its request cannot be served", CFaultyFactory::eTask, true}}) {
    SCOPED_TRACE(c.m_what);
    velmora::CBinarizationSession session(*m_manager, m_library, Options(), 0, m_events);
    bool first = true;
    EXPECT_NO_THROW(session.OpenAndRequest(Compounds(), [&] {
      // Armed once the first handle is asked for, so that the second item
      // meets the fault.
      if (first) m_factory->Arm(c.m_fault);
      first = false;
      return true;
    }));
    Pump([&] { return session.AllSettled(); }, "every item settled");
    const std::vector<velmora::SItemState>& items = session.GetItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].IsUpToDate());
    EXPECT_TRUE(items[2].IsUpToDate());
    const velmora::SItemState& failed = items[1];
    EXPECT_EQ(failed.m_handle != nullptr, c.m_hasHandle);
    EXPECT_TRUE(failed.m_settled);
    EXPECT_FALSE(failed.IsUpToDate());
    const std::vector<velmora::SMessage> messages = velmora::MessagesOf(failed);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].m_level, "error");
    EXPECT_NE(messages[0].m_text.find("out of memory"), std::string::npos) << messages[0].m_text;
  }
}

// A session that keeps its handles leaves them to the end of the process:
// handles made later on the same items share the binarizations they hold,
// and the manager still goes cleanly after them.
TEST_F(SessionTest, KeptHandlesOutliveTheSession) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "destroyed");
    {
      velmora::CBinarizationSession first(*m_manager, m_library, Options(), 0, m_events);
      first.OpenAndRequest(Compounds(), [] { return true; });
      Pump([&] { return first.AllSettled(); }, "the first session settled");
      if (keep) first.KeepHandlesUntilExit();
    }
    velmora::CBinarizationSession next(*m_manager, m_library, Options(), 0, m_events);
    next.Open(Compounds());
    for (const velmora::SItemState& item : next.GetItems()) {
      ASSERT_NE(item.m_handle, nullptr);
      EXPECT_EQ(item.m_handle->HasValidBinarization(), keep) << item.m_item.m_name;
    }
  }
}

}  // namespace
}  // namespace trackingtest
