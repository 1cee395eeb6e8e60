// A fault the soak found in the requests of handles: eUpToDate says only
// that a valid binarization is held, and one handed over from another handle
// may be outdated; a request (or turning auto-compiling on) must then still
// bring the handle up to date.

#include <gtest/gtest.h>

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
    Edit([](datamodel::CMasterItemLibrary& lib) { lib.SetValue("v", {datamodel::ValueType::kFloat, 5.0}); });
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

}  // namespace
}  // namespace trackingtest
