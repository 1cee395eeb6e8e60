// The plug-in as the host sees it: loaded with dlopen, entered through
// zebPluginRegister, its services created through the host's registry.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "datamodel/accessors.h"
#include "datamodel/master_library.h"
#include "framework/binarization_manager.h"
#include "framework/binarization_options.h"
#include "framework/thread_pool.h"
#include "host/system.h"
#include "host/ui_event_loop.h"
#include "host/yr_smart_pointer.h"
#include "support/test_deadline.h"

namespace {

using RegisterEntry = bool (*)();

// The plug-in stays loaded for the whole run: detached worker threads may
// still be leaving its code when a pool is destroyed.
void* LoadPlugin() {
  static void* library = dlopen(VELMORA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return library;
}

RegisterEntry FindEntry() {
  return reinterpret_cast<RegisterEntry>(dlsym(LoadPlugin(), "zebPluginRegister"));
}

class TestTask final : public kesh::fwk::IThreadPoolTask, public kesh::fwk::IThreadPoolTaskStatus {
 public:
  void OnUIPreExecute() override {}
  void OnExecute() override {}
  void OnUIPostExecute() override {}
  void OnAbort() override {}
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle*) override { m_completed = true; }
  bool m_completed = false;  // UI thread only
};

class PluginLoaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (keshIsSystemInitialized()) kesh::keshShutdownSystem();
  }
};

TEST_F(PluginLoaderTest, ExportsOnlyTheEntryByName) {
  ASSERT_NE(LoadPlugin(), nullptr) << dlerror();
  EXPECT_NE(FindEntry(), nullptr);
  // The creator and the pool's own code are hidden.
  EXPECT_EQ(dlsym(LoadPlugin(), "_ZN6ondrel8compiler16CreateThreadPoolEv"), nullptr);
  EXPECT_EQ(dlsym(LoadPlugin(), "_ZN6ondrel8compiler11CThreadPoolC1Ev"), nullptr);
}

TEST_F(PluginLoaderTest, RegistersNothingWithoutAHostSystem) {
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  ASSERT_FALSE(keshIsSystemInitialized());
  EXPECT_FALSE(FindEntry()());
  kesh::keshInitializeSystem();
  EXPECT_EQ(keshGetSystem()->GetService("ThreadPool"), nullptr);
}

kesh::IBase* NoService() { return nullptr; }

TEST_F(PluginLoaderTest, RegistersTheManagerFirstAndAnswersWithThePoolsRegistration) {
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  kesh::keshInitializeSystem();
  // The manager's registration is refused (the name is taken): the entry
  // still answers with the pool's.
  ASSERT_TRUE(keshGetSystem()->RegisterService("BinarizationManager", &NoService));
  EXPECT_TRUE(FindEntry()());
  EXPECT_EQ(keshGetSystem()->GetService("BinarizationManager"), nullptr);
  EXPECT_NE(keshGetSystem()->GetService("ThreadPool"), nullptr);
}

TEST_F(PluginLoaderTest, RegistersTheThreadPoolService) {
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  kesh::keshInitializeSystem();
  EXPECT_TRUE(FindEntry()());
  EXPECT_FALSE(FindEntry()());  // the name is taken: the registry's answer comes back

  kesh::IBase* service = keshGetSystem()->GetService("ThreadPool");
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->GetClsName(), "kesh::fwk::CThreadPool");
  EXPECT_NE(dynamic_cast<kesh::fwk::IThreadPool*>(service), nullptr);
  EXPECT_EQ(keshGetSystem()->GetService("ThreadPool"), service);
}

TEST_F(PluginLoaderTest, PoolRunsATaskOnTheHostsEventLoop) {
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  kesh::keshInitializeSystem();
  kesh::threading::RegisterUINotificationService();
  // The event loop is created before the pool, so that it outlives the pool
  // when the host destroys services newest first.
  kesh::threading::CUIEventLoop* loop = kesh::threading::GetUIEventLoop();
  ASSERT_NE(loop, nullptr);
  ASSERT_TRUE(FindEntry()());
  auto* pool = dynamic_cast<kesh::fwk::IThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
  ASSERT_NE(pool, nullptr);

  pool->Initialize(2);
  TestTask task;
  ASSERT_NE(pool->AddTask(&task, 0, &task), nullptr);
  EXPECT_TRUE(velmora_test::PumpUntil(
      *loop, [&] { return task.m_completed; }, "the task"));
}

// A host whose "UINotification" service is created on first demand, like any
// other service, rather than at start-up.
kesh::IBase* CreateEventLoop() { return new kesh::threading::CUIEventLoop(); }

kesh::fwk::IThreadPool* RegisterPoolAndNotifier() {
  if (!FindEntry()()) return nullptr;
  if (!keshGetSystem()->RegisterService("UINotification", &CreateEventLoop)) return nullptr;
  return dynamic_cast<kesh::fwk::IThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
}

kesh::threading::CUIEventLoop* EventLoop() {
  return dynamic_cast<kesh::threading::CUIEventLoop*>(
      keshGetSystem()->GetService("UINotification"));
}

// The host destroys services newest first, so the order in which they were
// first asked for decides which of the pool and its notifier goes first.
// Either way the pool must not call a notifier that is gone, and no call
// back may reach a pool that is gone (the sanitizers see either).
class PluginShutDownOrderTest : public PluginLoaderTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(PluginShutDownOrderTest, PoolAndNotifierGoInEitherOrder) {
  const bool notifierFirst = GetParam();
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  kesh::keshInitializeSystem();
  ASSERT_TRUE(FindEntry()());
  ASSERT_TRUE(keshGetSystem()->RegisterService("UINotification", &CreateEventLoop));
  if (notifierFirst) {
    ASSERT_NE(EventLoop(), nullptr);
  }
  auto* pool = dynamic_cast<kesh::fwk::IThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
  ASSERT_NE(pool, nullptr);
  pool->Initialize(2);  // creates the notifier now unless it exists
  kesh::threading::CUIEventLoop* loop = EventLoop();
  ASSERT_NE(loop, nullptr);

  TestTask ran;
  ASSERT_NE(pool->AddTask(&ran, 0, &ran), nullptr);
  ASSERT_TRUE(velmora_test::PumpUntil(
      *loop, [&] { return ran.m_completed; }, "the first task"));
  // A task left queued, so that a request is outstanding when the services
  // go, and the pool has work to abort.
  TestTask queued;
  ASSERT_NE(pool->AddTask(&queued, 0, &queued), nullptr);
  ASSERT_TRUE(loop->HasPending());
  kesh::keshShutdownSystem();
}

INSTANTIATE_TEST_SUITE_P(CreationOrders, PluginShutDownOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NotifierFirst" : "PoolFirst";
                         });

TEST_F(PluginLoaderTest, PoolRestartedAfterShutdownRunsNewTasksFromTheNotifier) {
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  kesh::keshInitializeSystem();
  kesh::fwk::IThreadPool* pool = RegisterPoolAndNotifier();
  ASSERT_NE(pool, nullptr);
  pool->Initialize(1);
  kesh::threading::CUIEventLoop* loop = EventLoop();

  // Queued and never run: Shutdown aborts it, and the call back it asked for
  // finds the pool stopped.
  TestTask aborted;
  ASSERT_NE(pool->AddTask(&aborted, 0, &aborted), nullptr);
  pool->Shutdown(0);
  loop->RunUntilIdle();

  // Driven only by the notifier's call backs, the restarted pool delivers
  // the completion Shutdown left and runs a new task.
  pool->Initialize(1);
  TestTask after;
  ASSERT_NE(pool->AddTask(&after, 0, &after), nullptr);
  EXPECT_TRUE(velmora_test::PumpUntil(
      *loop, [&] { return after.m_completed && aborted.m_completed; },
      "the new task and the completion Shutdown left"));
}

TEST_F(PluginLoaderTest, ManagerServesAHandleEndToEnd) {
  ASSERT_NE(FindEntry(), nullptr) << dlerror();
  kesh::keshInitializeSystem();
  kesh::threading::RegisterUINotificationService();
  kesh::threading::CUIEventLoop* loop = kesh::threading::GetUIEventLoop();
  ASSERT_TRUE(FindEntry()());

  kesh::IBase* service = keshGetSystem()->GetService("BinarizationManager");
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->GetClsName(), "kesh::fwk::CBinarizationManager");
  auto* manager = dynamic_cast<kesh::fwk::IBinarizationManager*>(service);
  ASSERT_NE(manager, nullptr);
  dynamic_cast<kesh::fwk::IThreadPool*>(keshGetSystem()->GetService("ThreadPool"))->Initialize(2);

  auto library = ondrel::datamodel::CMasterItemLibrary::Create("loader.test");
  ondrel::datamodel::ItemData compound;
  compound.m_uid = "c";
  compound.m_name = "Constant";
  compound.m_kind = ondrel::datamodel::ItemKind::kCompound;
  ondrel::datamodel::Node constant;
  constant.m_id = "k";
  constant.m_op = "const";
  constant.m_constant = {ondrel::datamodel::ValueType::kFloat, 4.0};
  ondrel::datamodel::Node output;
  output.m_id = "y";
  output.m_op = "output";
  output.m_name = "y";
  output.m_inputs["value"] = {"k", "value"};
  compound.m_graph.m_nodes = {constant, output};
  library->AddItem(compound);

  const ondrel::datamodel::MasterItemLibraryAccessor accessor(library);
  const kesh::fwk::SOndrelCompilerOptions options;
  kesh::fwk::IBinarizationHandle* handle = manager->CreateHandle(
      ondrel::datamodel::ItemID::Of(compound), accessor, &options, kesh::fwk::CBinarizationStamp());
  ASSERT_NE(handle, nullptr);
  handle->Binarize(false, false);
  EXPECT_TRUE(loop->RunUntil(
      [&] { return handle->GetBinarizationStatus() == kesh::fwk::eUpToDate; }, 30.0));
  YRSmartPointer<kesh::fwk::IBinarization> result;
  EXPECT_TRUE(handle->GetCurrentBinarization(result));
  EXPECT_TRUE(result && result->IsValid());
  EXPECT_GT(result->GetBlock()->Length(), 0u);
  result.reset();
  delete handle;
}

}  // namespace
