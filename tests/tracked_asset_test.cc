// Requests through handles, end to end through the real pool, factory,
// compiler and data model: sharing, merging, joining, withdrawing, dirty
// tracking, auto-compiling and the status signals.

#include <gtest/gtest.h>

#include "tracking_test_support.h"

namespace trackingtest {
namespace {

using kesh::fwk::eAborted;
using kesh::fwk::eCompiling;
using kesh::fwk::eFailed;
using kesh::fwk::eOutOfDate;
using kesh::fwk::eQueued;
using kesh::fwk::eUpToDate;

class RequestTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    Add(Value("v", 2.0));
    Add(Value("w", 3.0));
    Add(Scale("a", {"v"}));
    Add(Scale("b", {"v", "w"}));
  }
};

TEST_F(RequestTest, CompileDeliversAValidResultToTheHandle) {
  IBinarizationHandle* handle = Handle("a");
  EXPECT_EQ(handle->GetBinarizationStatus(), eOutOfDate);
  handle->Binarize(false, false);
  EXPECT_EQ(handle->GetBinarizationStatus(), eQueued);
  PumpUntilStatus(handle, eUpToDate);

  EXPECT_TRUE(handle->HasValidBinarization());
  EXPECT_TRUE(handle->IsUpToDate());
  EXPECT_EQ(Held(handle)->GetBinarizationStamp(), handle->GetBinarizationStampOfDatabase());
  EXPECT_EQ(m_statuses.StatusesOf(handle),
            (std::vector<EBinarizationStatus>{eQueued, eCompiling, eUpToDate}));
  EXPECT_EQ(m_observer.ReasonsOf(handle), std::vector<Reason>{Reason::eFromCompilation});
}

TEST_F(RequestTest, CompatibleHandleIsServedFromAnotherHandleWithoutATask) {
  IBinarizationHandle* first = Handle("a", Options(true));
  YRSmartPointer<IBinarization> compiled;
  ASSERT_TRUE(first->Binarize(compiled, false));  // waits
  ASSERT_TRUE(compiled->IsValid());

  // Created now, it takes the held binarization at once.
  IBinarizationHandle* second = Handle("a", Options(false));
  EXPECT_EQ(Held(second).get(), compiled.get());
  EXPECT_EQ(second->GetBinarizationStatus(), eUpToDate);

  // A handle created before any result is served by a request, not a task.
  IBinarizationHandle* third = Handle("a", Options(false));
  EXPECT_EQ(Held(third).get(), compiled.get());
  third->Binarize(false, false);
  EXPECT_EQ(m_observer.ReasonsOf(second), std::vector<Reason>{Reason::eFromOtherHandle});
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCompilation), 1u);

  // Options that the held result cannot serve do not share it.
  IBinarizationHandle* other = Handle("a", [] {
    kesh::fwk::SOndrelCompilerOptions options = Options(true);
    options.m_optimizationSetting = 1;
    return options;
  }());
  EXPECT_FALSE(Held(other));
}

TEST_F(RequestTest, MergingRequestsShareOneQueuedTaskAtTheHigherPriorityAndTheLaterStamp) {
  // One worker and every request made before the first UI step: the queue
  // order decides what starts first.
  m_pool->SetThreadCount(1);
  IBinarizationHandle* low = Handle("a");
  low->SetPriority(4);
  low->Binarize(false, false);

  IBinarizationHandle* b1 = Handle("b", Options(false));
  b1->SetPriority(1);
  b1->Binarize(false, false);
  const CBinarizationStamp before = b1->GetBinarizationStampOfDatabase();
  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("w", {datamodel::ValueType::kFloat, 7.0});
  });
  IBinarizationHandle* b2 = Handle("b", Options(true));
  b2->SetPriority(5);
  b2->Binarize(false, false);
  EXPECT_EQ(b2->GetBinarizationStatus(), eQueued);

  PumpUntilIdle();
  // b's task ran first: its priority became 5, above a's 4.
  ASSERT_GE(m_statuses.m_entries.size(), 1u);
  std::vector<IBinarizationHandle*> compilingOrder;
  for (const auto& entry : m_statuses.m_entries) {
    if (entry.second == eCompiling) compilingOrder.push_back(entry.first);
  }
  ASSERT_EQ(compilingOrder.size(), 3u);
  EXPECT_NE(compilingOrder[0], low);
  EXPECT_EQ(compilingOrder[2], low);

  // One result for both, compiled for the stamp after the edit, with the
  // merged options' program database.
  YRSmartPointer<IBinarization> result = Held(b1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.get(), Held(b2).get());
  EXPECT_NE(result->GetBinarizationStamp(), before);
  EXPECT_EQ(result->GetBinarizationStamp(), b2->GetBinarizationStampOfDatabase());
  auto* graph = dynamic_cast<kesh::fwk::IGraphBinarization*>(result.get());
  ASSERT_NE(graph, nullptr);
  EXPECT_NE(graph->GetProgramDatabase(), nullptr);
}

TEST_F(RequestTest, RequestJoinsARunningTaskAndTakesItsStatus) {
  IBinarizationHandle* first = Handle("a");
  first->Binarize(false, false);
  PumpUntilStatus(first, eCompiling);  // started; its completion is not delivered yet

  IBinarizationHandle* second = Handle("a");
  second->Binarize(false, false);
  EXPECT_EQ(second->GetBinarizationStatus(), eCompiling);
  PumpUntilStatus(second, eUpToDate);
  EXPECT_EQ(Held(first).get(), Held(second).get());
  EXPECT_EQ(m_observer.ReasonsOf(second), std::vector<Reason>{Reason::eFromCompilation});
}

TEST_F(RequestTest, WithdrawingOneOfThreeHandlesLowersTheQueuedTaskToTheHighestRemaining) {
  m_pool->SetThreadCount(1);
  IBinarizationHandle* other = Handle("a");
  other->SetPriority(4);
  other->Binarize(false, false);

  IBinarizationHandle* h1 = Handle("b");
  IBinarizationHandle* h5 = Handle("b");
  IBinarizationHandle* h3 = Handle("b");
  h1->SetPriority(1);
  h5->SetPriority(5);
  h3->SetPriority(3);
  for (IBinarizationHandle* h : {h1, h5, h3}) h->Binarize(false, false);
  h5->Abort();
  EXPECT_EQ(h5->GetBinarizationStatus(), eAborted);

  PumpUntilIdle();
  std::vector<IBinarizationHandle*> compilingOrder;
  for (const auto& entry : m_statuses.m_entries) {
    if (entry.second == eCompiling) compilingOrder.push_back(entry.first);
  }
  // a (4) now runs before b (3).
  ASSERT_FALSE(compilingOrder.empty());
  EXPECT_EQ(compilingOrder.front(), other);
  EXPECT_EQ(h1->GetBinarizationStatus(), eUpToDate);
  EXPECT_EQ(h3->GetBinarizationStatus(), eUpToDate);
  EXPECT_FALSE(Held(h5));
}

TEST_F(RequestTest, WithdrawingTheOnlyHandleOfAQueuedTaskAbortsIt) {
  IBinarizationHandle* handle = Handle("a");
  handle->Binarize(false, false);
  handle->Abort();
  EXPECT_EQ(handle->GetBinarizationStatus(), eAborted);
  PumpUntilIdle();
  EXPECT_FALSE(Held(handle));
  EXPECT_EQ(m_statuses.StatusesOf(handle), (std::vector<EBinarizationStatus>{eQueued, eAborted}));
  // A second abort without a pending request changes nothing.
  handle->Abort();
  EXPECT_EQ(m_statuses.StatusesOf(handle).size(), 2u);
}

TEST_F(RequestTest, DestroyingTheLastHandleOfARunningTaskAbortsItAndEndsTheAsset) {
  IBinarizationHandle* handle = Handle("a");
  handle->Binarize(false, false);
  PumpUntilStatus(handle, eCompiling);
  const auto context = m_accessor.GetContext();
  Drop(handle);
  // The manager and the dying asset no longer listen to the library.
  EXPECT_EQ(
      context->CountRegistrations(static_cast<datamodel::IItemLibraryNotification*>(m_manager)),
      0u);
  PumpUntilIdle();  // the aborted completion arrives; the asset ends (the leak checker sees it)
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCompilation), 0u);
}

TEST_F(RequestTest, RequestWhoseRunningTaskIsForAnOlderStampWithdrawsAndQueuesAgain) {
  IBinarizationHandle* handle = Handle("a");
  handle->Binarize(false, false);
  PumpUntilStatus(handle, eCompiling);
  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("v", {datamodel::ValueType::kFloat, 9.0});
  });
  EXPECT_EQ(handle->GetBinarizationStatus(), eOutOfDate);
  handle->Binarize(false, false);
  EXPECT_EQ(handle->GetBinarizationStatus(), eQueued);
  PumpUntilStatus(handle, eUpToDate);
  const std::vector<EBinarizationStatus> statuses = m_statuses.StatusesOf(handle);
  EXPECT_EQ(statuses, (std::vector<EBinarizationStatus>{eQueued, eCompiling, eOutOfDate, eAborted,
                                                        eQueued, eCompiling, eUpToDate}));
  EXPECT_TRUE(handle->IsUpToDate());
}

TEST_F(RequestTest, DirtyMarksChangeStatusOnlyAtTheEndOfTheBatch) {
  IBinarizationHandle* handle = Handle("b");
  ASSERT_TRUE([&] {
    YRSmartPointer<IBinarization> b;
    return handle->Binarize(b, false);
  }());
  ASSERT_EQ(handle->GetBinarizationStatus(), eUpToDate);
  const CBinarizationStamp before = handle->GetBinarizationStampOfDatabase();

  m_library->BeginChanges();
  m_library->SetValue("w", {datamodel::ValueType::kFloat, 4.0});
  EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
  m_library->EndChanges();
  EXPECT_EQ(handle->GetBinarizationStatus(), eOutOfDate);
  EXPECT_NE(handle->GetBinarizationStampOfDatabase(), before);
  EXPECT_FALSE(handle->IsUpToDate());

  // An edit outside the item's closure leaves it alone.
  IBinarizationHandle* onlyV = Handle("a");
  onlyV->Binarize(false, true);
  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("w", {datamodel::ValueType::kFloat, 5.0});
  });
  EXPECT_EQ(onlyV->GetBinarizationStatus(), eUpToDate);
}

TEST_F(RequestTest, AutoCompilingHandlesAreServedAgainAfterAnEdit) {
  IBinarizationHandle* handle = Handle("b");
  handle->EnableAutoCompiling(CBinarizationStamp());
  PumpUntilStatus(handle, eUpToDate);
  const YRSmartPointer<IBinarization> first = Held(handle);

  Edit([](datamodel::CMasterItemLibrary& lib) {
    lib.SetValue("v", {datamodel::ValueType::kFloat, 6.0});
  });
  EXPECT_EQ(handle->GetBinarizationStatus(), eQueued);
  PumpUntilStatus(handle, eUpToDate);
  EXPECT_NE(Held(handle).get(), first.get());
  EXPECT_TRUE(handle->IsUpToDate());

  // Enabling again does nothing, whatever the stamp.
  const std::size_t signals = m_statuses.Count();
  handle->EnableAutoCompiling(CBinarizationStamp(1, 2, 3, 4));
  EXPECT_EQ(m_statuses.Count(), signals);
}

TEST_F(RequestTest, EnableAutoCompilingWithTheCurrentStampOnlySetsTheFlag) {
  const datamodel::ItemData* item = m_library->FindCurrentItem("a");
  const auto options = Options();
  // A handle made with the current stamp is up to date without a binarization.
  IBinarizationHandle* probe = Handle("a");
  const CBinarizationStamp current = probe->GetBinarizationStampOfDatabase();
  HandlePtr handle(
      m_manager->CreateHandle(datamodel::ItemID::Of(*item), m_accessor, &options, current));
  EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
  EXPECT_FALSE(handle->HasValidBinarization());
  handle->EnableAutoCompiling(current);
  EXPECT_TRUE(handle->IsAutoCompiling());
  EXPECT_EQ(handle->GetBinarizationStatus(), eUpToDate);
  // A request still goes on to a compile, since nothing is held.
  handle->Binarize(false, true);
  EXPECT_TRUE(handle->HasValidBinarization());
}

TEST_F(RequestTest, FailedCompileIsHeldAndReported) {
  Add(Broken("broken"));
  IBinarizationHandle* handle = Handle("broken");
  YRSmartPointer<IBinarization> result;
  EXPECT_TRUE(handle->Binarize(result, false));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->IsValid());
  EXPECT_EQ(handle->GetBinarizationStatus(), eFailed);
  EXPECT_TRUE(handle->IsUpToDate());  // a failure for the current stamp
  EXPECT_FALSE(handle->HasValidBinarization());
}

TEST_F(RequestTest, AbortedRequestWithNothingHeldReturnsFalse) {
  IBinarizationHandle* handle = Handle("a");
  // Withdraws as soon as the task starts, inside the waiting request.
  struct AbortOnStart : kesh::fwk::IBinarizationHandle_Slot {
    void OnBinarizationStatusChanged(IBinarizationHandle* h) override {
      if (h->GetBinarizationStatus() == eCompiling) h->Abort();
    }
  } aborter;
  handle->Connect_OnBinarizationStatusChanged(&aborter, nullptr);
  YRSmartPointer<IBinarization> result;
  EXPECT_FALSE(handle->Binarize(result, false));
  EXPECT_EQ(handle->GetBinarizationStatus(), eAborted);
}

class SignalTest : public RequestTest {};

TEST_F(SignalTest, ManagerSignalFiresOnChangesOnlyAndHandleSignalOnEveryBinarization) {
  CStatusLog managerLog;
  kesh::signalling::IConnection* connection = nullptr;
  m_manager->Connect_OnBinarizationStatusChanged(&managerLog, &connection);
  ASSERT_NE(connection, nullptr);

  IBinarizationHandle* handle = Handle("a");
  handle->Binarize(false, true);
  EXPECT_EQ(managerLog.StatusesOf(handle),
            (std::vector<EBinarizationStatus>{eQueued, eCompiling, eUpToDate}));

  // A second valid binarization while up to date: only the handle's signal.
  const std::size_t handleSignals = m_statuses.StatusesOf(handle).size();
  handle->Binarize(true, true);  // force: out of date, then compiled again
  EXPECT_EQ(managerLog.StatusesOf(handle).back(), eUpToDate);
  auto* concrete = static_cast<compiler::CBinarizationHandle*>(handle);
  const std::size_t managerSignals = managerLog.Count();
  concrete->SetCurrentBinarization(Held(handle).get(), Reason::eFromOtherHandle);
  EXPECT_EQ(managerLog.Count(), managerSignals);
  EXPECT_GT(m_statuses.StatusesOf(handle).size(), handleSignals);

  // The same status again without force fires nothing at all.
  const std::size_t allSignals = m_statuses.Count();
  concrete->SetBinarizationStatus(eUpToDate, false);
  EXPECT_EQ(m_statuses.Count(), allSignals);
  EXPECT_EQ(managerLog.Count(), managerSignals);

  // A blocked, then disconnected connection hears nothing.
  connection->Block(true);
  handle->Binarize(true, true);
  EXPECT_EQ(managerLog.Count(), managerSignals);
  connection->Unblock();
  connection->Disconnect();
  EXPECT_FALSE(connection->IsConnected());
  handle->Binarize(true, true);
  EXPECT_EQ(managerLog.Count(), managerSignals);
  delete connection;
}

TEST_F(SignalTest, SlotsHearingTheWithdrawalOfADyingHandleSeeNoOptions) {
  IBinarizationHandle* handle = Handle("a");
  struct Probe : kesh::fwk::IBinarizationHandle_Slot {
    void OnBinarizationStatusChanged(IBinarizationHandle* h) override {
      if (h->GetBinarizationStatus() != eAborted) return;
      sawAborted = true;
      optionsNull = h->GetBinarizationOptions() == nullptr;
      autoCompiling = h->IsAutoCompiling();
    }
    bool sawAborted = false, optionsNull = false, autoCompiling = true;
  } probe;
  handle->Connect_OnBinarizationStatusChanged(&probe, nullptr);
  handle->EnableAutoCompiling(CBinarizationStamp());  // queued
  Drop(handle);
  EXPECT_TRUE(probe.sawAborted);
  EXPECT_TRUE(probe.optionsNull);
  EXPECT_FALSE(probe.autoCompiling);
}

}  // namespace
}  // namespace trackingtest
