// One host process with the installed plug-in and the value-text module: a
// value item and a compound that reads it are binarized side by side by the
// same manager, pool and cache, each kind by its own factory.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/graph.h"
#include "datamodel/item_id.h"
#include "datamodel/master_library.h"
#include "framework/binarization_handle.h"
#include "framework/binarization_manager.h"
#include "framework/binarization_options.h"
#include "framework/binary_cache_admin.h"
#include "framework/thread_pool.h"
#include "host/system.h"
#include "host/ui_event_loop.h"
#include "host/yr_smart_pointer.h"

namespace {

namespace fs = std::filesystem;
using namespace ondrel::datamodel;
using kesh::fwk::EBinarizationStatus;
using kesh::fwk::IBinarizationHandle;
using kesh::fwk::IBinarizationObserver;

// Safety limit for pumping the loop; the waits end on conditions.
constexpr double kPumpLimitSeconds = 60.0;

// The uid also serves as the item's name, and the name ends up in the cache file name, so the
// tests can look for files starting with "VALUE_gain_".
ItemData ValueItem(const std::string& uid, double number) {
  ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = ItemKind::kValue;
  item.m_value = Value{ValueType::kFloat, number};
  return item;
}

// Inputs map an input name to the node id and port that feed it; nodes without inputs, such as
// "input" and "read", use the empty default.
Node MakeNode(const std::string& id, const std::string& op,
              std::map<std::string, Connection> inputs = {}) {
  Node node;
  node.m_id = id;
  node.m_op = op;
  node.m_inputs = std::move(inputs);
  return node;
}

// y = x * value: a compound whose closure holds the value item.
ItemData ScaleCompound(const std::string& uid, const std::string& value) {
  ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = ItemKind::kCompound;
  Node x = MakeNode("x", "input");
  x.m_name = "x";
  x.m_type = ValueType::kFloat;
  // The read node refers to the value item by uid. This reference is what ties the compound to the
  // item, so that an edit of the value also outdates the compound.
  Node read = MakeNode("r", "read");
  read.m_ref = value;
  Node y = MakeNode("y", "output", {{"value", {"m", "value"}}});
  y.m_name = "y";
  y.m_type = ValueType::kFloat;
  // Connections go by node id: m multiplies port "value" of x by port "value" of r, and y gives
  // out the result of m.
  item.m_graph.m_nodes = {x, read,
                          MakeNode("m", "mul", {{"a", {"x", "value"}}, {"b", {"r", "value"}}}), y};
  return item;
}

// Records, per item name, why each binarization was set.
class CReasonLog : public IBinarizationObserver {
 public:
  void OnHandleCreated(IBinarizationHandle*) override {}
  void OnBinarizationSet(IBinarizationHandle* handle, SetBinarizationReason reason) override {
    // Keyed by uid, so successive handles on one item add to the same list, in the order the
    // results were set, and a rename does not split it.
    m_reasons[ItemIDUnlock::GetItemIDUID(handle->GetItem())].push_back(reason);
  }
  std::map<std::string, std::vector<SetBinarizationReason>> m_reasons;
};

struct HandleDeleter {
  void operator()(IBinarizationHandle* handle) const { delete handle; }
};
using HandlePtr = std::unique_ptr<IBinarizationHandle, HandleDeleter>;

// Returns the bytes of the handle's current block, or an empty string when there is no
// binarization or no block, so a comparison fails instead of crashing. The copy goes by Length and
// needs no terminating zero.
std::string BlockText(IBinarizationHandle& handle) {
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  if (!handle.GetCurrentBinarization(binarization) || binarization->GetBlock() == nullptr)
    return {};
  const kesh::fwk::IBinarizedBlock* block = binarization->GetBlock();
  return std::string(block->Bytes(), block->Length());
}

// Cache file names (without ".bin") that start with prefix.
std::vector<std::string> CacheFiles(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  // Iterating a folder that does not exist would throw; a cache that was never written counts as
  // having no files.
  if (!fs::exists(folder)) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // With position 0, rfind matches only at the start of the name. For prefix "VALUE_gain_", a
    // file "VALUE_gain_1.bin" is returned as "VALUE_gain_1". Directory order is unspecified, so
    // callers count the names or index a list of one.
    if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".bin") {
      names.push_back(entry.path().stem().string());
    }
  }
  return names;
}

// Builds a whole host for each test: plug-in, system services, then the module, and last a library
// with value "gain" and compound "scale" that reads it. Tests make handles through Handle(), wait
// with PumpUntil() and check block texts, logged reasons and cache files. TearDown takes it apart
// in an order that keeps code loaded while objects still need it.
class ValueTextHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Message lists record only while this variable exists; set before any
    // worker runs.
    setenv("VELMORA_ENABLE_GRAPH_EDITING", "1", 1);
    m_cacheRoot = fs::path(::testing::TempDir()) /
                  ("value_text_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted run may have left, since the tests count files and tell a
    // compilation from a cache hit.
    fs::remove_all(m_cacheRoot);

    // Worker threads may still be leaving the code when the pool goes.
    m_plugin = dlopen(VELMORA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // A failed ASSERT leaves SetUp at once, and the test body is skipped, but TearDown still runs.
    // The pointers not yet set stay null, which is why TearDown checks them.
    ASSERT_NE(m_plugin, nullptr) << dlerror();
    auto pluginEntry = reinterpret_cast<bool (*)()>(dlsym(m_plugin, "zebPluginRegister"));
    ASSERT_NE(pluginEntry, nullptr);

    kesh::keshInitializeSystem();
    kesh::threading::RegisterUINotificationService();
    m_loop = kesh::threading::GetUIEventLoop();  // created first, destroyed last
    // The plug-in entry runs after the system is initialized and before the pool and the manager
    // are looked up as services.
    ASSERT_TRUE(pluginEntry());
    m_pool = dynamic_cast<kesh::fwk::IThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
    ASSERT_NE(m_pool, nullptr);
    m_pool->Initialize(2);
    m_manager = dynamic_cast<kesh::fwk::IBinarizationManager*>(
        keshGetSystem()->GetService("BinarizationManager"));
    ASSERT_NE(m_manager, nullptr);
    m_manager->SetCacheFolders(m_cacheRoot.string().c_str(), {});
    // The manager gets the address of a fixture field, so TearDown has to remove the observer
    // before the fixture is destroyed.
    m_manager->AddObserver(&m_reasons);

    // Unlike the plug-in, the module is opened without RTLD_NODELETE, so dlclose may really unmap
    // its code.
    m_module = dlopen(VALUE_TEXT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    auto moduleEntry = reinterpret_cast<bool (*)(kesh::fwk::IBinarizationManager*)>(
        dlsym(m_module, "velmoraModuleRegister"));
    ASSERT_NE(moduleEntry, nullptr);
    // The factory has to be registered before the first handle on a value item; without one,
    // CreateHandle gives null for that type.
    ASSERT_TRUE(moduleEntry(m_manager));

    m_library = CMasterItemLibrary::Create("sdk");
    m_accessor = MasterItemLibraryAccessor(m_library);
    m_accessor.BeginChanges();
    m_accessor.AddItem(ValueItem("gain", 2.0));
    m_accessor.AddItem(ScaleCompound("scale", "gain"));
    m_accessor.EndChanges();
  }

  void TearDown() override {
    // Handles go first, while the manager and the module's code still exist. Left to the fixture's
    // destructor, they would be deleted only after the shutdown and the dlclose calls.
    m_handles.clear();
    if (m_manager != nullptr) m_manager->RemoveObserver(&m_reasons);
    // The manager destroys the module's factory: shut down while the module
    // is still loaded.
    if (keshIsSystemInitialized()) kesh::keshShutdownSystem();
    if (m_module != nullptr) dlclose(m_module);
    if (m_plugin != nullptr) dlclose(m_plugin);
    fs::remove_all(m_cacheRoot);
  }

  // Makes a handle that m_handles owns. The reference stays good when the vector grows, because
  // only the unique_ptrs move, but it dangles once m_handles is cleared.
  IBinarizationHandle& Handle(const std::string& uid, const char* type,
                              const kesh::fwk::SBinarizationOptions& options) {
    IBinarizationHandle* handle =
        m_manager->CreateHandle(ItemID(uid, type), m_accessor, &options, {});
    EXPECT_NE(handle, nullptr) << uid;
    m_handles.emplace_back(handle);
    return *handle;
  }

  // Runs the UI loop on the test's own thread, so results finished by workers can be delivered
  // while the test waits. Callers assert the result, so a wait that runs into the limit fails the
  // test.
  bool PumpUntil(const std::function<bool()>& done) {
    return m_loop->RunUntil(done, kPumpLimitSeconds);
  }

  // A failure counts as settled too, so a broken compile ends the wait at once rather than at the
  // limit; tests then check which status it was. IsUpToDate is needed as well, because it turns
  // false as soon as an edit ends.
  static bool Settled(const IBinarizationHandle& handle) {
    const EBinarizationStatus status = handle.GetBinarizationStatus();
    return handle.IsUpToDate() && (status == kesh::fwk::eUpToDate || status == kesh::fwk::eFailed);
  }

  // The cache folder once the manager has written every save queued: files
  // are written in the background after each delivery.
  fs::path CacheFolder() {
    auto* admin = dynamic_cast<kesh::fwk::IBinaryCacheAdmin*>(m_manager);
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. The
    // wait is skipped when the manager offers no cache administration.
    EXPECT_TRUE(admin != nullptr && PumpUntil([&] { return admin->IsCacheUpkeepDone(); }));
    return m_cacheRoot / "Velmora" / "binary";
  }

  fs::path m_cacheRoot;
  void* m_plugin = nullptr;
  void* m_module = nullptr;
  kesh::threading::CUIEventLoop* m_loop = nullptr;
  // The pool and the manager are borrowed from the system and end with its shutdown; the fixture
  // does not delete them.
  kesh::fwk::IThreadPool* m_pool = nullptr;
  kesh::fwk::IBinarizationManager* m_manager = nullptr;
  CReasonLog m_reasons;
  std::shared_ptr<CMasterItemLibrary> m_library;
  MasterItemLibraryAccessor m_accessor;
  std::vector<HandlePtr> m_handles;
  kesh::fwk::SBinarizationOptions m_valueOptions;
  kesh::fwk::SOndrelCompilerOptions m_graphOptions;
};

TEST_F(ValueTextHostTest, ServesBothKindsSideBySideAndAnEditReservesBoth) {
  IBinarizationHandle& value = Handle("gain", OndrelType::gValueItem, m_valueOptions);
  IBinarizationHandle& compound = Handle("scale", OndrelType::gCompound, m_graphOptions);
  // From here on the handles are served on their own; the test only pumps the loop and never calls
  // Binarize.
  value.EnableAutoCompiling({});
  compound.EnableAutoCompiling({});
  ASSERT_TRUE(PumpUntil([&] { return Settled(value) && Settled(compound); }));

  EXPECT_EQ(value.GetBinarizationStatus(), kesh::fwk::eUpToDate);
  EXPECT_EQ(compound.GetBinarizationStatus(), kesh::fwk::eUpToDate);
  EXPECT_EQ(BlockText(value), "float 2");
  EXPECT_NE(value.GetBinarizationStampOfDatabase(), compound.GetBinarizationStampOfDatabase());
  // Each kind is cached under its own names, in the one cache folder.
  EXPECT_EQ(CacheFiles(CacheFolder(), "VALUE_gain_").size(), 1u);
  EXPECT_EQ(CacheFiles(CacheFolder(), "COMPOUND_scale_").size(), 1u);
  // A copy, so the stamp of the first result can still be compared after the edit has replaced it.
  const kesh::fwk::CBinarizationStamp firstCompoundStamp =
      compound.GetBinarizationStampOfDatabase();

  // One edit of the value: its own handle and the compound that reads it
  // are served again without being asked.
  m_accessor.BeginChanges();
  m_accessor.SetValue("gain", Value{ValueType::kFloat, 3.5});
  m_accessor.EndChanges();
  // Checked before the loop runs again: the edit outdates both handles at once, so the next wait
  // cannot end on the old results.
  EXPECT_FALSE(value.IsUpToDate());
  EXPECT_FALSE(compound.IsUpToDate());
  ASSERT_TRUE(PumpUntil([&] { return Settled(value) && Settled(compound); }));

  EXPECT_EQ(BlockText(value), "float 3.5");
  EXPECT_EQ(compound.GetBinarizationStatus(), kesh::fwk::eUpToDate);
  // The compound's own graph did not change; its stamp differs because the value it reads went
  // from 2 to 3.5.
  EXPECT_NE(compound.GetBinarizationStampOfDatabase(), firstCompoundStamp);
  // The new stamp gives a new file name, so the file for 2 stays beside the one for 3.5.
  EXPECT_EQ(CacheFiles(CacheFolder(), "VALUE_gain_").size(), 2u);
  EXPECT_EQ(CacheFiles(CacheFolder(), "COMPOUND_scale_").size(), 2u);
  using R = IBinarizationObserver::SetBinarizationReason;
  // One entry for the first build and one for the rebuild. An extra compilation or a cache hit
  // would make the lists differ.
  const std::vector<R> compiledTwice{IBinarizationObserver::eFromCompilation,
                                     IBinarizationObserver::eFromCompilation};
  EXPECT_EQ(m_reasons.m_reasons["gain"], compiledTwice);
  EXPECT_EQ(m_reasons.m_reasons["scale"], compiledTwice);
}

TEST_F(ValueTextHostTest, ANewHandleIsServedFromTheModulesCacheFile) {
  {
    IBinarizationHandle& first = Handle("gain", OndrelType::gValueItem, m_valueOptions);
    // The text is read right after this call without pumping the loop, so the result must be in
    // place when Binarize returns.
    first.Binarize(false, true);
    ASSERT_EQ(BlockText(first), "float 2");
    m_handles.clear();  // the tracked asset ends with its last handle
  }
  IBinarizationHandle& second = Handle("gain", OndrelType::gValueItem, m_valueOptions);
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  ASSERT_TRUE(second.Binarize(binarization, false));
  EXPECT_TRUE(binarization->IsValid());
  EXPECT_EQ(BlockText(second), "float 2");
  // The log belongs to the fixture and outlives the first handle, so it holds one entry per
  // handle: the first compiled, the second read from the file.
  const std::vector<IBinarizationObserver::SetBinarizationReason> expected{
      IBinarizationObserver::eFromCompilation, IBinarizationObserver::eFromCache};
  EXPECT_EQ(m_reasons.m_reasons["gain"], expected);
}

TEST_F(ValueTextHostTest, AMissingValueItemFailsWithAMessageAndIsNotCached) {
  IBinarizationHandle& missing = Handle("nothing", OndrelType::gValueItem, m_valueOptions);
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  // Binarize returns true even though the item is missing: a binarization is delivered, but it is
  // invalid and carries the error message.
  ASSERT_TRUE(missing.Binarize(binarization, false));
  EXPECT_EQ(missing.GetBinarizationStatus(), kesh::fwk::eFailed);
  EXPECT_FALSE(binarization->IsValid());
  // GetLevel is not a const operation of the interface.
  auto* messages = const_cast<kesh::fwk::IBinarizationMessages*>(binarization->GetMessages());
  ASSERT_EQ(messages->NbMessages(), 1u);
  EXPECT_EQ(messages->GetLevel(0), kesh::fwk::IBinarizationMessages::kError);
  EXPECT_STREQ(messages->GetMessage(0), "The value item does not exist.");
  // The bare prefix covers value items of any name, and CacheFolder() has waited for queued saves,
  // so an empty list does not just mean looking too early.
  EXPECT_TRUE(CacheFiles(CacheFolder(), "VALUE_").empty());
}

TEST_F(ValueTextHostTest, HostileItemNamesStayOneFileInTheCacheFolder) {
  m_accessor.BeginChanges();
  // Only the name changes; the uid stays "gain", so the handle below still finds the item.
  m_accessor.RenameItem("gain", "../up/%x");
  m_accessor.EndChanges();
  IBinarizationHandle& value = Handle("gain", OndrelType::gValueItem, m_valueOptions);
  value.Binarize(false, true);
  ASSERT_EQ(value.GetBinarizationStatus(), kesh::fwk::eUpToDate);
  const std::vector<std::string> files = CacheFiles(CacheFolder(), "VALUE_");
  ASSERT_EQ(files.size(), 1u);
  // Dots, slashes and the percent sign are escaped by their hex codes: ".." becomes %2E%2E, "/"
  // becomes %2F and "%" becomes %25, while letters stay as they are.
  EXPECT_EQ(files[0].rfind("VALUE_%2E%2E%2Fup%2F%25x_", 0), 0u) << files[0];
  // This is where "../up", taken relative to the "binary" folder, would have led.
  EXPECT_FALSE(fs::exists(m_cacheRoot / "Velmora" / "up"));
}

TEST_F(ValueTextHostTest, UnregisteredModuleLeavesValueItemsWithoutAFactory) {
  auto unregister = reinterpret_cast<void (*)(kesh::fwk::IBinarizationManager*)>(
      dlsym(m_module, "velmoraModuleUnregister"));
  ASSERT_NE(unregister, nullptr);
  const ItemID gain("gain", OndrelType::gValueItem);
  EXPECT_NE(m_manager->GetFactory(gain), nullptr);
  // No handle on a value item has been made in this test, as unregistering requires the last one
  // to be gone.
  unregister(m_manager);
  EXPECT_EQ(m_manager->GetFactory(gain), nullptr);
  // Calls the manager directly, because Handle() expects a handle and here null is the right
  // answer.
  EXPECT_EQ(m_manager->CreateHandle(gain, m_accessor, &m_valueOptions, {}), nullptr);
  // The compound kind is untouched.
  EXPECT_NE(m_manager->GetFactory(ItemID("scale", OndrelType::gCompound)), nullptr);
}

}  // namespace
