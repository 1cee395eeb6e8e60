#pragma once

// A host for the tracking tests: the plug-in's services in process (see
// support/in_process_host.h), one master library, and small builders and
// recorders. The test thread is the UI thread: work of the pool's UI steps
// happens only while the test pumps the loop.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/master_library.h"
#include "framework/binarization_handle.h"
#include "framework/binarization_options.h"
#include "item_builders.h"
#include "support/in_process_host.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"

namespace trackingtest {

using namespace ondrel;
using kesh::fwk::CBinarizationStamp;
using kesh::fwk::EBinarizationStatus;
using kesh::fwk::IBinarization;
using kesh::fwk::IBinarizationHandle;
using kesh::fwk::IBinarizationObserver;
using Reason = IBinarizationObserver::SetBinarizationReason;
using HandlePtr = std::unique_ptr<IBinarizationHandle>;

using namespace testitems;

inline kesh::fwk::SOndrelCompilerOptions Options(bool programDatabase = false) {
  kesh::fwk::SOndrelCompilerOptions options;
  options.m_generateProgramDatabase = programDatabase;
  return options;
}

// Records the statuses a handle's own signal reports, in order.
class CStatusLog : public kesh::fwk::IBinarizationHandle_Slot {
 public:
  void OnBinarizationStatusChanged(IBinarizationHandle* handle) override {
    m_entries.emplace_back(handle, handle->GetBinarizationStatus());
  }
  std::vector<EBinarizationStatus> StatusesOf(IBinarizationHandle* handle) const {
    std::vector<EBinarizationStatus> statuses;
    for (const auto& entry : m_entries) {
      if (entry.first == handle) statuses.push_back(entry.second);
    }
    return statuses;
  }
  std::size_t Count() const { return m_entries.size(); }
  std::vector<std::pair<IBinarizationHandle*, EBinarizationStatus>> m_entries;
};

// Records the manager's observer calls.
class CObserverLog : public IBinarizationObserver {
 public:
  void OnHandleCreated(IBinarizationHandle* handle) override { m_created.push_back(handle); }
  void OnBinarizationSet(IBinarizationHandle* handle, Reason reason) override {
    m_set.emplace_back(handle, reason);
  }
  std::vector<Reason> ReasonsOf(IBinarizationHandle* handle) const {
    std::vector<Reason> reasons;
    for (const auto& entry : m_set) {
      if (entry.first == handle) reasons.push_back(entry.second);
    }
    return reasons;
  }
  std::size_t CountOf(Reason reason) const {
    std::size_t n = 0;
    for (const auto& entry : m_set) n += entry.second == reason ? 1 : 0;
    return n;
  }
  std::vector<IBinarizationHandle*> m_created;
  std::vector<std::pair<IBinarizationHandle*, Reason>> m_set;
};

class TrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host = std::make_unique<velmora_test::CInProcessHost>(WorkerCount());
    m_pool = &m_host->Pool();
    m_manager = &m_host->Manager();
    m_manager->AddObserver(&m_observer);
    m_library = datamodel::CMasterItemLibrary::Create("tracking.test");
    m_accessor = datamodel::MasterItemLibraryAccessor(m_library);
  }

  void TearDown() override {
    m_handles.clear();
    // Deliver every pending completion, so that dying assets and their tasks end.
    PumpUntilIdle();
    m_manager->RemoveObserver(&m_observer);
    m_host.reset();
  }

  virtual unsigned int WorkerCount() const { return 2; }

  void Add(const datamodel::ItemData& item) { m_library->AddItem(item); }

  // A handle kept by the fixture until the test ends (or Drop).
  IBinarizationHandle* Handle(const std::string& uid,
                              const kesh::fwk::SBinarizationOptions& options = Options(),
                              const CBinarizationStamp& stamp = CBinarizationStamp()) {
    const datamodel::ItemData* item = m_library->FindCurrentItem(uid);
    EXPECT_NE(item, nullptr) << uid;
    IBinarizationHandle* handle =
        m_manager->CreateHandle(datamodel::ItemID::Of(*item), m_accessor, &options, stamp);
    EXPECT_NE(handle, nullptr) << uid;
    if (handle != nullptr) {
      handle->Connect_OnBinarizationStatusChanged(&m_statuses, nullptr);
      m_handles.emplace_back(handle);
    }
    return handle;
  }

  void Drop(IBinarizationHandle* handle) {
    for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
      if (it->get() == handle) {
        m_handles.erase(it);
        return;
      }
    }
    FAIL() << "not a fixture handle";
  }

  // Runs the UI loop until done() holds; fails the test at the deadline.
  void Pump(const std::function<bool()>& done, const std::string& what = "the test's condition") {
    const velmora_test::CWaitOutcome outcome = m_host->Pump(done, what);
    ASSERT_TRUE(outcome) << outcome.Failure();
  }
  void PumpUntilIdle() {
    const velmora_test::CWaitOutcome outcome = m_host->PumpUntilIdle();
    ASSERT_TRUE(outcome) << outcome.Failure();
  }
  void PumpUntilStatus(IBinarizationHandle* handle, EBinarizationStatus status) {
    Pump([&] { return handle->GetBinarizationStatus() == status; },
         std::string("a handle's status ") + std::to_string(status));
  }

  // Runs one batch of edits on the master, as the UI thread would.
  void Edit(const std::function<void(datamodel::CMasterItemLibrary&)>& edits) {
    m_library->BeginChanges();
    edits(*m_library);
    m_library->EndChanges();
  }

  static YRSmartPointer<IBinarization> Held(IBinarizationHandle* handle) {
    YRSmartPointer<IBinarization> binarization;
    handle->GetCurrentBinarization(binarization);
    return binarization;
  }

  std::unique_ptr<velmora_test::CInProcessHost> m_host;
  kesh::fwk::IThreadPool* m_pool = nullptr;
  compiler::CBinarizationManager* m_manager = nullptr;
  std::shared_ptr<datamodel::CMasterItemLibrary> m_library;
  datamodel::MasterItemLibraryAccessor m_accessor;
  CStatusLog m_statuses;
  CObserverLog m_observer;
  std::vector<HandlePtr> m_handles;
};

}  // namespace trackingtest
