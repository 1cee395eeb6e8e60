// Faults the soak found in the requests of handles:
//   - eUpToDate says only that a valid binarization is held, and one handed
//     over from another handle may be outdated; a request (or turning
//     auto-compiling on) must then still bring the handle up to date;
//   - a request served at once (from another handle or the cache) must leave
//     the task of the handle's earlier request, whose older result would
//     otherwise replace the newer one when it completes.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "compiler/compile.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

using kesh::fwk::eUpToDate;

class OutdatedHandoverTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
    IBinarizationHandle* first = Handle("a");
    first->Binarize(false, true);
    ASSERT_TRUE(first->IsUpToDate());
    // The first handle does not follow changes: it keeps the old result.
    Edit([](datamodel::CMasterItemLibrary& lib) {
      lib.SetValue("v", {datamodel::ValueType::kFloat, 5.0});
    });
    ASSERT_FALSE(first->IsUpToDate());
  }

  // A new handle on "a": it receives the first handle's outdated result.
  IBinarizationHandle* Outdated() {
    IBinarizationHandle* handle = Handle("a");
    EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
    EXPECT_FALSE(handle->IsUpToDate());
    return handle;
  }
};

TEST_F(OutdatedHandoverTest, ARequestCompilesTheCurrentState) {
  IBinarizationHandle* handle = Outdated();
  handle->Binarize(false, true);
  EXPECT_TRUE(handle->IsUpToDate());
  EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCompilation), 2u);
}

TEST_F(OutdatedHandoverTest, TurningAutoCompilingOnCompilesTheCurrentState) {
  IBinarizationHandle* handle = Outdated();
  handle->EnableAutoCompiling(CBinarizationStamp());
  PumpUntilIdle();
  EXPECT_TRUE(handle->IsUpToDate());
}

// Holds the first compile inside the compiler until released; later
// compiles pass. Workers call Enter; the test thread the rest.
class CFirstCompileGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_passes++ != 0) return;
    m_entered = true;
    m_changed.wait(lock, [this] { return m_released; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entered;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_passes = 0;         // guarded by m_mutex
  bool m_entered = false;   // guarded by m_mutex
  bool m_released = false;  // guarded by m_mutex
};

class OvertakenRequestTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    compiler::SetCompileHookForTesting([this] { m_gate.Enter(); });
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
  }
  void TearDown() override {
    m_gate.Release();
    PumpUntilIdle();
    compiler::SetCompileHookForTesting(nullptr);
    TrackingTest::TearDown();
  }
  CFirstCompileGate m_gate;
};

TEST_F(OvertakenRequestTest, AHandleServedByAnotherHandleKeepsThatResult) {
  IBinarizationHandle* slow = Handle("a");
  slow->Binarize(false, false);
  Pump([&] { return m_gate.Entered(); });  // its compile runs, and waits
  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("v", {datamodel::ValueType::kFloat, 7.0});
  });

  IBinarizationHandle* fast = Handle("a");
  fast->Binarize(false, true);  // compiles the current state on the other worker
  ASSERT_TRUE(fast->IsUpToDate());
  slow->EnableAutoCompiling(CBinarizationStamp());  // served from the fast handle
  ASSERT_TRUE(slow->IsUpToDate());

  m_gate.Release();
  PumpUntilIdle();
  EXPECT_TRUE(slow->IsUpToDate());
  EXPECT_EQ(slow->GetBinarizationStatus(), eUpToDate);
}

}  // namespace
}  // namespace trackingtest
