// Running out of memory in the middle of a binarization: an allocation that
// fails inside a compile, while making a compile's context, while saving its
// result to the cache, and while making the tracked asset of a new handle.
// Each fault is injected once. The item it hits fails with a message (a
// failed save is counted instead, the item stays served), nothing leaves
// the pool's UI steps, the manager keeps nothing of a handle that was not
// made, and the next request is served as usual. The pool's own faults (a
// worker that cannot start) are in thread_pool_test.cc.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <new>
#include <string>

#include "compiler/compile.h"
#include "faulty_factory.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::eFailed;
using kesh::fwk::eUpToDate;
using testfaults::CFaultyFactory;

const bool kRecording = ::setenv("VELMORA_ENABLE_GRAPH_EDITING", "1", 1) == 0;

class MemoryFaultTest : public TrackingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRecording);
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-memory-%%%%-%%%%");
    m_manager->SetCacheFolders(m_root.c_str(), {});
    m_factory = new CFaultyFactory();
    m_manager->RegisterFactory(datamodel::OndrelType::gCompound, m_factory);  // the manager owns it
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
    Add(Scale("b", {"v"}));
    compiler::SetCompileHookForTesting([this] {
      if (m_compileFault.exchange(false)) throw std::bad_alloc();
    });
  }
  void TearDown() override {
    compiler::SetCompileHookForTesting({});
    TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // eNone arms the fault inside the compile (through the compile hook).
  void Arm(CFaultyFactory::EFault fault) {
    if (fault == CFaultyFactory::eNone) {
      m_compileFault = true;
    } else {
      m_factory->Arm(fault);
    }
  }
  // Whether the binarization the handle holds carries an error message that
  // contains text.
  static bool HasError(IBinarizationHandle* handle, const std::string& text) {
    YRSmartPointer<IBinarization> held = Held(handle);
    auto* messages =
        held ? const_cast<kesh::fwk::IBinarizationMessages*>(held->GetMessages()) : nullptr;
    for (std::uint64_t i = 0; messages != nullptr && i < messages->NbMessages(); ++i) {
      if (messages->GetLevel(i) == kesh::fwk::IBinarizationMessages::kError &&
          std::string(messages->GetMessage(i)).find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::size_t ManagerRegistrations() const {
    return m_library->CountRegistrations(
        static_cast<datamodel::IItemLibraryNotification*>(m_manager));
  }

  fs::path m_root;
  CFaultyFactory* m_factory = nullptr;  // owned by the manager
  std::atomic<bool> m_compileFault{false};
};

TEST_F(MemoryFaultTest, AnAllocationThatFailsFailsOnlyItsOwnItemWithAMessage) {
  struct SCase {
    const char* m_what;
    CFaultyFactory::EFault m_fault;
  };
  for (const SCase& c :
       {SCase{"inside the compile", CFaultyFactory::eNone},
        SCase{"making the compile's context", CFaultyFactory::eContext},
        SCase{"saving the result to the cache", CFaultyFactory::eCacheSave},
        SCase{"making the tracked asset of a handle", CFaultyFactory::eTrackedAsset}}) {
    SCOPED_TRACE(c.m_what);
    Arm(c.m_fault);
    const datamodel::ItemID a = datamodel::ItemID::Of(*m_library->FindCurrentItem("a"));
    const CBinarizationStamp none;
    if (c.m_fault == CFaultyFactory::eTrackedAsset) {
      const kesh::fwk::SOndrelCompilerOptions options = Options();
      EXPECT_THROW(m_manager->CreateHandle(a, m_accessor, &options, none), std::bad_alloc);
      // Nothing of it stays registered with the library: an edit reaches no
      // listener that is gone.
      EXPECT_EQ(ManagerRegistrations(), 0u);
      Edit([](datamodel::CMasterItemLibrary& library) {
        library.SetValue("v", {datamodel::ValueType::kFloat, 3.0});
      });
    } else {
      IBinarizationHandle* handle = Handle("a");
      EXPECT_NO_THROW(handle->Binarize(false, true));
      if (c.m_fault == CFaultyFactory::eCacheSave) {
        EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
        EXPECT_EQ(m_manager->GetFailedSaveCount(), 1u);
        EXPECT_EQ(m_manager->GetFirstSaveError(), ENOMEM);
      } else {
        EXPECT_EQ(handle->GetBinarizationStatus(), eFailed);
        EXPECT_TRUE(HasError(handle, "Out of memory")) << "no message says why it failed";
      }
      Drop(handle);
    }
    // The next request is served as usual.
    IBinarizationHandle* next = Handle("b");
    EXPECT_NO_THROW(next->Binarize(false, true));
    EXPECT_EQ(next->GetBinarizationStatus(), eUpToDate);
    Drop(next);
    PumpUntilIdle();
  }
}

}  // namespace
}  // namespace trackingtest
