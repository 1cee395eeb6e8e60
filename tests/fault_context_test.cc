// Faults the soak found in the reuse of pooled compilation contexts: a
// slave resynchronised further than the version the factory recorded, and
// a change set that a failed run left behind. The test drives each task's
// UI and worker steps by hand, with edits between them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/binarization_options.h"
#include "graph/graph_binarization_factory.h"
#include "graph/graph_binarization_task.h"
#include "graph_test_support.h"
#include "results/graph_binarization.h"
#include "tasks/compilation_context.h"
#include "tracking/binarization_manager.h"
#include "tracking/tracked_asset.h"

namespace {

using namespace graphtest;
using compiler::CGraphBinarization;
using compiler::CGraphBinarizationContext;
using compiler::CGraphBinarizationTask;
using kesh::fwk::CBinarizationStamp;
using kesh::fwk::CDBVersionNumber;

const char kUid[] = "0A0B0C0D-1111-2222-3333-444455556666";

class CProbeTask : public CGraphBinarizationTask {
 public:
  using CGraphBinarizationTask::CGraphBinarizationTask;
  using CGraphBinarizationTask::GetBinarizationContext;
};

class ContextReuseTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    Edit([](datamodel::CMasterItemLibrary& library) {
      library.AddItem(Value("a", 2));
      library.AddItem(Scale(kUid, {"a"}));
    });
    m_manager = std::make_unique<compiler::CBinarizationManager>();
    compiler::RegisterOndrelBinarizationFactory(*m_manager);
    m_folder = std::make_unique<CTemporaryFolder>();
  }
  void TearDown() override {
    m_tasks.clear();
    m_assets.clear();
    m_manager.reset();
    m_folder.reset();
  }

  CProbeTask* Task() {
    const kesh::fwk::SOndrelCompilerOptions options;
    m_assets.push_back(
        std::make_unique<compiler::CTrackedAsset>(m_master, CompoundId(kUid), m_manager.get()));
    m_tasks.push_back(std::make_unique<CProbeTask>(
        m_assets.back().get(), &options, CBinarizationStamp(1, 2, 3, 4), m_manager.get()));
    return m_tasks.back().get();
  }
  static void Run(CGraphBinarizationTask& task) {
    task.OnUIPreExecute();
    task.OnExecute();
    task.OnUIPostExecute();
  }
  static int CodeOf(CGraphBinarizationTask& task) {
    auto* result = dynamic_cast<CGraphBinarization*>(task.GetResult());
    return result == nullptr ? -100 : result->GetResultCode();
  }
  void SetA(double number) {
    Edit([&](datamodel::CMasterItemLibrary& library) {
      library.SetValue("a", {datamodel::ValueType::kFloat, number});
    });
  }

  std::unique_ptr<compiler::CBinarizationManager> m_manager;
  std::unique_ptr<CTemporaryFolder> m_folder;
  std::vector<std::unique_ptr<compiler::CTrackedAsset>> m_assets;
  std::vector<std::unique_ptr<CProbeTask>> m_tasks;
};

TEST_F(ContextReuseTest, AResyncBeyondTheRecordedVersionDoesNotFailTheContextsNextTask) {
  CProbeTask* first = Task();
  Run(*first);  // makes the context and gives it back
  ASSERT_EQ(CodeOf(*first), 0);

  SetA(3);
  CProbeTask* second = Task();
  second->OnUIPreExecute();  // the slave is behind: resync pending, to this version
  auto* context = dynamic_cast<CGraphBinarizationContext*>(second->GetBinarizationContext());
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(context->IsResyncPending());
  SetA(4);  // the master moves on before the worker runs: the resync reaches it
  second->OnExecute();
  second->OnUIPostExecute();
  ASSERT_EQ(CodeOf(*second), 0);
  EXPECT_EQ(context->GetVersion().m_counter, m_master.GetSyncVersion());

  // No edit since: the context is taken again, and nothing is pending.
  CProbeTask* third = Task();
  third->OnUIPreExecute();
  ASSERT_EQ(third->GetBinarizationContext(), context);
  EXPECT_EQ(context->GetPendingChanges(), nullptr);
  third->OnExecute();
  third->OnUIPostExecute();
  EXPECT_EQ(CodeOf(*third), 0);
}

TEST_F(ContextReuseTest, AChangeSetTheSlaveCannotTakeFailsOneTaskNotEveryLaterOne) {
  SetA(3);
  const std::uint64_t version = m_master.GetSyncVersion();
  auto* context = new CGraphBinarizationContext(m_master, CDBVersionNumber(true, 0, version));
  context->SetPendingChanges(m_master.GetChanges(version - 1, version));  // already in the slave
  m_manager->ReleaseBinarizationContext(context);

  CProbeTask* failing = Task();
  Run(*failing);
  EXPECT_EQ(CodeOf(*failing), -1);

  CProbeTask* next = Task();
  next->OnUIPreExecute();
  ASSERT_EQ(next->GetBinarizationContext(), context);
  next->OnExecute();
  next->OnUIPostExecute();
  EXPECT_EQ(CodeOf(*next), 0);
  EXPECT_EQ(context->GetPendingChanges(), nullptr);
}

}  // namespace
