// The manager's tables: handles and tracked assets, library registrations,
// factories, observers and the context pool.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tasks/compilation_context.h"
#include "tracking/tracked_asset.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

// A factory that records its destruction and refuses nothing.
class CCountingFactory : public kesh::fwk::IBinarizationFactory {
 public:
  // The counter belongs to the test and is only pointed to, so it must outlive the factory, which
  // may live until its manager is destroyed.
  explicit CCountingFactory(int* destroyed) : m_destroyed(destroyed) {}
  ~CCountingFactory() override { ++*m_destroyed; }
  // Null and empty results are enough here and in the overrides below, because the tests only
  // register, look up and destroy this factory. The item they binarize, "a", has another type and
  // so another factory.
  kesh::fwk::IBinarizationContext* AcquireBinarizationContext(
      kesh::fwk::BinarizationContextPool&, const datamodel::MasterItemLibraryAccessor&) override {
    return nullptr;
  }
  kesh::fwk::IAssetDependencyHolder* CreateDependencyHolder() override { return nullptr; }
  void GetDependencies(const datamodel::ItemLibraryAccessor&, const datamodel::ItemID&,
                       std::vector<datamodel::ItemID>&) override {}
  kesh::fwk::IThreadPoolTask* CreateTask(compiler::CTrackedAsset*,
                                         const kesh::fwk::SBinarizationOptions*,
                                         const CBinarizationStamp&,
                                         kesh::fwk::IBinarizationManager*) override {
    return nullptr;
  }
  std::string MakeCacheName(const datamodel::ItemLibraryAccessor&, const datamodel::ItemID&,
                            const kesh::fwk::SBinarizationOptions*,
                            const CBinarizationStamp&) override {
    return {};
  }
  YRSmartPointer<IBinarization> CreateFromStream(kesh::fwk::ByteInputStream&,
                                                 const CBinarizationStamp&) override {
    return {};
  }
  void WriteToStream(IBinarization*, kesh::fwk::ByteOutputStream&) override {}
  bool SupportsItem(const datamodel::ItemID&) override { return true; }

 private:
  int* m_destroyed;
};

class ManagerTest : public TrackingTest {
 protected:
  // The type of "a" has a registered factory, while that of "v" has none until a test registers
  // one, so "v" serves both the refusal test and the tests of the factory table.
  void SetUp() override {
    TrackingTest::SetUp();
    Add(Value("v", 1.0));
    Add(Scale("a", {"v"}));
  }
  // Counts the manager's entries in the library's context. The cast picks the notification base,
  // since the same manager seen through another of its bases may have a different address.
  std::size_t ManagerRegistrations() const {
    return m_accessor.GetContext()->CountRegistrations(
        static_cast<datamodel::IItemLibraryNotification*>(m_manager));
  }
  // The result of the find is dereferenced, so "a" must already be in the library, as SetUp
  // ensures.
  datamodel::ItemID ItemA() const {
    return datamodel::ItemID::Of(*m_library->FindCurrentItem("a"));
  }
};

TEST_F(ManagerTest, HandlesOnOneItemShareOneTrackedAssetAndOneLibraryRegistration) {
  auto* first = static_cast<compiler::CBinarizationHandle*>(Handle("a"));
  auto* second = static_cast<compiler::CBinarizationHandle*>(Handle("a"));
  EXPECT_NE(first, second);
  // Sharing shows through the holder: two different handles that return the same non-null holder
  // stand on one tracked asset.
  EXPECT_EQ(first->GetDependencyHolder(), second->GetDependencyHolder());
  EXPECT_NE(first->GetDependencyHolder(), nullptr);
  EXPECT_EQ(ManagerRegistrations(), 1u);
  EXPECT_EQ(m_observer.m_created, (std::vector<IBinarizationHandle*>{first, second}));

  // The first of two goes: the asset stays. The last goes: the library entry
  // goes with it, and the manager stops listening.
  Drop(first);
  EXPECT_EQ(ManagerRegistrations(), 1u);
  EXPECT_NE(second->GetDependencyHolder(), nullptr);
  Drop(second);
  EXPECT_EQ(ManagerRegistrations(), 0u);
}

TEST_F(ManagerTest, CreateHandleRefusesItemsWithoutAFactoryAndInvalidLibraries) {
  const auto options = Options();
  // "v" is in the library, so the refusal comes from its type having no factory. The count of 0
  // shows that a refused request leaves no registration behind.
  const datamodel::ItemID value = datamodel::ItemID::Of(*m_library->FindCurrentItem("v"));
  EXPECT_EQ(m_manager->CreateHandle(value, m_accessor, &options, CBinarizationStamp()), nullptr);
  EXPECT_EQ(ManagerRegistrations(), 0u);

  // A default-constructed accessor is bound to no library, so "a" is refused although its type has
  // a factory. Observers hear of neither refused request.
  const datamodel::MasterItemLibraryAccessor unbound;
  EXPECT_EQ(m_manager->CreateHandle(ItemA(), unbound, &options, CBinarizationStamp()), nullptr);
  EXPECT_TRUE(m_observer.m_created.empty());
}

TEST_F(ManagerTest, FactoriesAreKeyedByTheTypePointerAndOwnedByTheManager) {
  int destroyed = 0;
  const char* valueType = datamodel::OndrelType::gValueItem;
  m_manager->RegisterFactory(valueType, new CCountingFactory(&destroyed));
  // Registering under a key already in use destroys the earlier factory during the call, which
  // takes the count from 0 to 1.
  auto* second = new CCountingFactory(&destroyed);
  m_manager->RegisterFactory(valueType, second);
  EXPECT_EQ(destroyed, 1);  // the first was replaced

  const datamodel::ItemID value = datamodel::ItemID::Of(*m_library->FindCurrentItem("v"));
  EXPECT_EQ(m_manager->GetFactory(value), second);

  // The same text at another address is another key.
  std::string copy = valueType;
  // The ID keeps the item's UID and changes only the type pointer. A table that compared the text
  // would find the second factory here.
  const datamodel::ItemID sameText(datamodel::ItemIDUnlock::GetItemIDUID(value), copy.c_str());
  EXPECT_EQ(m_manager->GetFactory(sameText), nullptr);

  // Unregistering destroys the remaining factory, so the count goes from 1 to 2. The repeated call
  // below finds no entry and must leave it at 2.
  m_manager->UnregisterFactory(valueType);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(m_manager->GetFactory(value), nullptr);
  m_manager->UnregisterFactory(valueType);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ManagerTest, ContextsGoBackToThePoolUnderTheirLibraryAndAreTakenAgain) {
  // The asset is made directly and not through a handle, so the test itself has to end it with
  // Die.
  auto* asset = new compiler::CTrackedAsset(m_accessor, ItemA(), m_manager);
  kesh::fwk::IBinarizationContext* context = m_manager->AcquireBinarizationContext(asset);
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(
      context->SupportsType(compiler::CGraphBinarizationContext::kOndrelCompilationContext));
  m_manager->ReleaseBinarizationContext(context);
  // The context is lent again from here on, which is why the next acquire has to return a
  // different one.
  EXPECT_EQ(m_manager->AcquireBinarizationContext(asset), context);
  // A second one while the first is lent is a new context.
  kesh::fwk::IBinarizationContext* another = m_manager->AcquireBinarizationContext(asset);
  EXPECT_NE(another, context);
  m_manager->ReleaseBinarizationContext(context);
  m_manager->ReleaseBinarizationContext(another);  // the manager destroys both when it goes
  asset->Die();
}

TEST_F(ManagerTest, DestroyingTheManagerDestroysItsFactoriesAndNotTheAssets) {
  int destroyed = 0;
  // The test uses a manager of its own, because it has to destroy it and then look at the counter.
  auto* manager = new compiler::CBinarizationManager();
  compiler::RegisterOndrelBinarizationFactory(*manager);
  manager->RegisterFactory(datamodel::OndrelType::gValueItem, new CCountingFactory(&destroyed));
  auto* asset = new compiler::CTrackedAsset(m_accessor, ItemA(), manager);
  // Acquiring and releasing at once leaves a context in the pool, so the manager is destroyed
  // while it holds a pooled context as well as factories.
  manager->ReleaseBinarizationContext(manager->AcquireBinarizationContext(asset));
  asset->Die();  // assets end with their handles, before their manager
  delete static_cast<kesh::IBase*>(manager);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ManagerTest, ObserversAreASetAndHearEveryNewHandleOnce) {
  // The fixture has already added this observer. If it were listed twice, the new handle would
  // appear twice in m_created.
  m_manager->AddObserver(&m_observer);  // a second add changes nothing
  IBinarizationHandle* handle = Handle("a");
  EXPECT_EQ(m_observer.m_created, std::vector<IBinarizationHandle*>{handle});
  handle->Binarize(false, true);
  EXPECT_EQ(m_observer.ReasonsOf(handle), std::vector<Reason>{Reason::eFromCompilation});

  // The handle created after the removal goes unheard, so m_created stays at one entry.
  m_manager->RemoveObserver(&m_observer);
  Handle("a");
  EXPECT_EQ(m_observer.m_created.size(), 1u);
  m_manager->AddObserver(&m_observer);  // the fixture removes it at the end
}

}  // namespace
}  // namespace trackingtest
