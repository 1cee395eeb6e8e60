// The service registry: create-once, lookups from creators, failures and the
// order of destruction at shut-down.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/service_registry.h"
#include "host/system.h"

namespace {

// What the test services and creators record; creators take no arguments,
// so they report here.
struct SLog {
  // Held by the CTestService destructor while it writes to the two vectors and by Destroyed()
  // while it copies. The creator counter is atomic because creators bump it without this lock.
  std::mutex m_mutex;
  std::vector<std::string> m_destroyed;
  std::atomic<int> m_creatorCalls{0};
  // Services seen by destructors looking up older services.
  std::vector<std::string> m_seenAtDestruction;
};
// Service destructors and counting creators dereference this without a check, so it must be set
// before a service is made and stay set until the last one is destroyed.
SLog* g_log = nullptr;

class CTestService : public kesh::IBase {
 public:
  explicit CTestService(std::string name, std::string lookUpWhenDestroyed = "")
      : m_name(std::move(name)), m_lookUp(std::move(lookUpWhenDestroyed)) {}
  // The lock stays held during the lookup. As std::mutex is not recursive, nothing reached from
  // GetService here may destroy another CTestService on this thread.
  ~CTestService() override {
    std::lock_guard<std::mutex> lock(g_log->m_mutex);
    g_log->m_destroyed.push_back(m_name);
    if (!m_lookUp.empty()) {
      kesh::IBase* found = keshGetSystem()->GetService(m_lookUp.c_str());
      g_log->m_seenAtDestruction.push_back(found != nullptr ? found->GetClsName() : "null");
    }
  }
  const char* GetClsName() override { return m_name.c_str(); }

 private:
  std::string m_name;
  std::string m_lookUp;
};

kesh::IBase* CreateAlpha() {
  ++g_log->m_creatorCalls;
  return new CTestService("alpha");
}
// Unlike CreateAlpha, this creator and CreateGamma leave m_creatorCalls alone, so a test that
// mixes them counts only the alpha calls.
kesh::IBase* CreateBeta() { return new CTestService("beta"); }
kesh::IBase* CreateGamma() { return new CTestService("gamma"); }
kesh::IBase* CreateNull() {
  ++g_log->m_creatorCalls;
  return nullptr;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &m_log;
    kesh::keshInitializeSystem();
    m_system = keshGetSystem();
    ASSERT_NE(m_system, nullptr);
  }
  void TearDown() override {
    // Shuts down while g_log is still set, since the remaining services write to it as they die.
    // Some tests have already shut the system down themselves, so this call must also work as a
    // second one.
    kesh::keshShutdownSystem();
    g_log = nullptr;
  }
  std::vector<std::string> Destroyed() {
    std::lock_guard<std::mutex> lock(m_log.m_mutex);
    return m_log.m_destroyed;
  }

  SLog m_log;
  kesh::ISystem* m_system = nullptr;
};

TEST_F(RegistryTest, CreatesOnFirstDemandAndReturnsTheSameObjectAfterwards) {
  ASSERT_TRUE(m_system->RegisterService("alpha", &CreateAlpha));
  EXPECT_TRUE(m_system->HasService("alpha"));
  // Registering only stores the creator; the count stays 0 until the first GetService.
  EXPECT_EQ(m_log.m_creatorCalls, 0);

  kesh::IBase* first = m_system->GetService("alpha");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetClsName(), "alpha");
  EXPECT_EQ(m_system->GetService("alpha"), first);
  // The std::string holds its characters at another address than the literal, so this passes only
  // if names are compared by content and not by pointer.
  EXPECT_EQ(m_system->GetService(std::string("alpha").c_str()), first);
  EXPECT_EQ(m_log.m_creatorCalls, 1);
}

TEST_F(RegistryTest, CreatesOnceWhenManyThreadsAskAtOnce) {
  ASSERT_TRUE(m_system->RegisterService("alpha", &CreateAlpha));
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread writes just its own element, so the results
  // need no lock.
  std::vector<kesh::IBase*> seen(kThreads, nullptr);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.wait();
      seen[i] = keshGetSystem()->GetService("alpha");
    });
  }
  go.set_value();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(m_log.m_creatorCalls, 1);
  ASSERT_NE(seen[0], nullptr);
  for (kesh::IBase* service : seen) EXPECT_EQ(service, seen[0]);
}

TEST_F(RegistryTest, RefusesBadAndDuplicateRegistrations) {
  EXPECT_FALSE(m_system->RegisterService(nullptr, &CreateAlpha));
  EXPECT_FALSE(m_system->RegisterService("alpha", nullptr));
  EXPECT_FALSE(m_system->HasService("alpha"));

  ASSERT_TRUE(m_system->RegisterService("alpha", &CreateAlpha));
  EXPECT_FALSE(m_system->RegisterService("alpha", &CreateBeta));
  // The first creator stays in charge.
  kesh::IBase* service = m_system->GetService("alpha");
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->GetClsName(), "alpha");
}

TEST_F(RegistryTest, UnknownAndNullNamesGiveNull) {
  EXPECT_EQ(m_system->GetService("nobody"), nullptr);
  EXPECT_EQ(m_system->GetService(nullptr), nullptr);
  EXPECT_FALSE(m_system->HasService(nullptr));
  EXPECT_FALSE(m_system->UnregisterService("nobody"));
  EXPECT_FALSE(m_system->UnregisterService(nullptr));
}

TEST_F(RegistryTest, CreatorReturningNullIsTriedAgainLater) {
  ASSERT_TRUE(m_system->RegisterService("flaky", &CreateNull));
  EXPECT_EQ(m_system->GetService("flaky"), nullptr);
  EXPECT_EQ(m_system->GetService("flaky"), nullptr);
  // Two lookups give two creator calls: a null result is not remembered as the service, and the
  // registration survives it.
  EXPECT_EQ(m_log.m_creatorCalls, 2);
  EXPECT_TRUE(m_system->HasService("flaky"));
}

kesh::IBase* CreateThrowing() {
  ++g_log->m_creatorCalls;
  throw std::runtime_error("creator failed");
}

TEST_F(RegistryTest, CreatorThatThrowsLeavesTheNameUsable) {
  ASSERT_TRUE(m_system->RegisterService("throws", &CreateThrowing));
  EXPECT_THROW(m_system->GetService("throws"), std::runtime_error);
  // Not stuck "in creation": the next request calls the creator again.
  EXPECT_THROW(m_system->GetService("throws"), std::runtime_error);
  EXPECT_EQ(m_log.m_creatorCalls, 2);
  EXPECT_TRUE(m_system->UnregisterService("throws"));
}

// A manager-like service whose creator looks up a pool-like one.
kesh::IBase* CreateUser() {
  // This nested lookup completes "used" before "user" is constructed, which makes "used" the older
  // service although "user" was asked for first.
  kesh::IBase* used = keshGetSystem()->GetService("used");
  if (used == nullptr) return nullptr;
  return new CTestService("user", "used");
}
kesh::IBase* CreateUsed() { return new CTestService("used"); }

TEST_F(RegistryTest, CreatorMayLookUpAnotherServiceAndDestructionIsNewestFirst) {
  ASSERT_TRUE(m_system->RegisterService("user", &CreateUser));
  // Registered after "user" on purpose: reversing the registration order would destroy "used"
  // first, so the expected result can come only from the creation order.
  ASSERT_TRUE(m_system->RegisterService("used", &CreateUsed));
  kesh::IBase* user = m_system->GetService("user");
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->GetClsName(), "user");
  ASSERT_NE(m_system->GetService("used"), nullptr);

  kesh::keshShutdownSystem();
  EXPECT_FALSE(keshIsSystemInitialized());
  EXPECT_EQ(keshGetSystem(), nullptr);
  // "used" was finished first, so it goes last, and "user"'s destructor can
  // still reach it.
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"user", "used"}));
  EXPECT_EQ(m_log.m_seenAtDestruction, (std::vector<std::string>{"used"}));
}

TEST_F(RegistryTest, ShutDownDestroysInReverseOrderOfCreationOnly) {
  for (auto [name, creator] : {std::pair{"alpha", &CreateAlpha}, std::pair{"beta", &CreateBeta},
                               std::pair{"gamma", &CreateGamma}}) {
    ASSERT_TRUE(m_system->RegisterService(name, creator));
  }
  ASSERT_TRUE(m_system->RegisterService("never", &CreateNull));
  // Creation runs gamma, alpha, beta, unlike the registration order alpha, beta, gamma. Its
  // reverse is the expected beta, alpha, gamma.
  m_system->GetService("gamma");
  m_system->GetService("alpha");
  m_system->GetService("beta");
  // A repeated lookup must not make alpha the newest; if it did, alpha would be destroyed before
  // beta.
  m_system->GetService("alpha");

  kesh::keshShutdownSystem();
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"beta", "alpha", "gamma"}));
  EXPECT_EQ(m_log.m_creatorCalls, 1);  // alpha once; "never" never asked
}

kesh::IBase* CreateLateLooker() { return new CTestService("late", "beta"); }

TEST_F(RegistryTest, NothingIsCreatedWhileServicesAreDestroyed) {
  ASSERT_TRUE(m_system->RegisterService("late", &CreateLateLooker));
  ASSERT_TRUE(m_system->RegisterService("beta", &CreateBeta));
  // Only "late" is created. "beta" stays a bare registration, so the lookup in the destructor of
  // "late" could succeed only by creating it.
  ASSERT_NE(m_system->GetService("late"), nullptr);

  // Destroys the services but keeps the system itself, so m_system is still usable below, unlike
  // after keshShutdownSystem.
  m_system->DestroyServices();
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"late"}));
  EXPECT_EQ(m_log.m_seenAtDestruction, (std::vector<std::string>{"null"}));
  // The creators stay registered: a later demand creates anew.
  kesh::IBase* again = m_system->GetService("late");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->GetClsName(), "late");
}

TEST_F(RegistryTest, UnregisteredServiceStaysAliveUntilShutDown) {
  ASSERT_TRUE(m_system->RegisterService("alpha", &CreateAlpha));
  ASSERT_NE(m_system->GetService("alpha"), nullptr);
  EXPECT_TRUE(m_system->UnregisterService("alpha"));
  EXPECT_FALSE(m_system->HasService("alpha"));
  EXPECT_EQ(m_system->GetService("alpha"), nullptr);
  EXPECT_TRUE(Destroyed().empty());

  // The name is free again.
  EXPECT_TRUE(m_system->RegisterService("alpha", &CreateBeta));
  kesh::keshShutdownSystem();
  // The list holds the name given to the object, not its creator's registration: the old service
  // is destroyed, while CreateBeta was never called and adds no "beta".
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"alpha"}));
}

int g_innerLookUps = 0;
bool g_innerLookUpWasNull = false;
kesh::IBase* CreateSelfLooker() {
  ++g_innerLookUps;
  // Runs while "self" is still being created on this thread. The lookup has to return null without
  // calling this creator again, which g_innerLookUps staying at 1 confirms.
  g_innerLookUpWasNull = keshGetSystem()->GetService("self") == nullptr;
  return new CTestService("self");
}

TEST_F(RegistryTest, CreatorAskingForItsOwnServiceGetsNullInsteadOfDeadlock) {
  ASSERT_TRUE(m_system->RegisterService("self", &CreateSelfLooker));
  kesh::IBase* made = m_system->GetService("self");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(g_innerLookUps, 1);
  EXPECT_TRUE(g_innerLookUpWasNull);
  EXPECT_EQ(m_system->GetService("self"), made);
}

// Two creators on two threads, each asking for the other's service once both
// are inside their creators: the second lookup would close a cycle.
struct SCrossing {
  // Declared before the futures because their initialisers call get_future on these. A promise can
  // be set only once, so each creator may run just once per SCrossing.
  std::promise<void> m_xEntered, m_yEntered;
  std::shared_future<void> m_xIn = m_xEntered.get_future().share();
  std::shared_future<void> m_yIn = m_yEntered.get_future().share();
  std::atomic<int> m_nullLookUps{0};
};
SCrossing* g_crossing = nullptr;

kesh::IBase* CreateX() {
  g_crossing->m_xEntered.set_value();
  // Waits until the other creator has been entered too. Without this, one service could be
  // finished before the other asks for it, and no cycle would arise.
  g_crossing->m_yIn.wait();
  if (keshGetSystem()->GetService("y") == nullptr) ++g_crossing->m_nullLookUps;
  // Built even when the lookup gave null, so both services exist at the end and the refusal shows
  // only in m_nullLookUps.
  return new CTestService("x");
}
kesh::IBase* CreateY() {
  g_crossing->m_yEntered.set_value();
  g_crossing->m_xIn.wait();
  if (keshGetSystem()->GetService("x") == nullptr) ++g_crossing->m_nullLookUps;
  return new CTestService("y");
}

TEST_F(RegistryTest, CreatorsWaitingOnEachOtherAcrossThreadsDoNotDeadlock) {
  SCrossing crossing;
  g_crossing = &crossing;
  ASSERT_TRUE(m_system->RegisterService("x", &CreateX));
  ASSERT_TRUE(m_system->RegisterService("y", &CreateY));
  kesh::IBase* x = nullptr;
  kesh::IBase* y = nullptr;
  // Each creator blocks until the other has started, so the two requests need separate threads;
  // made one after the other on a single thread, the first would never return.
  std::thread tx([&] { x = keshGetSystem()->GetService("x"); });
  std::thread ty([&] { y = keshGetSystem()->GetService("y"); });
  tx.join();
  ty.join();
  g_crossing = nullptr;

  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_STREQ(x->GetClsName(), "x");
  EXPECT_STREQ(y->GetClsName(), "y");
  // The first to ask waited and got the other's service; the second was
  // refused because it would have closed the cycle.
  EXPECT_EQ(crossing.m_nullLookUps, 1);
}

TEST(SystemLifecycleTest, InitialiseIsIdempotentAndShutDownTwiceIsHarmless) {
  // Without the fixture, this relies on earlier tests having shut the system down, as RegistryTest
  // does in TearDown.
  EXPECT_FALSE(keshIsSystemInitialized());
  kesh::keshInitializeSystem();
  kesh::ISystem* system = keshGetSystem();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->GetVersion(), kesh::CServiceRegistry::kVersion);
  kesh::keshInitializeSystem();
  // The same pointer shows that a second initialisation keeps the existing system instead of
  // replacing it.
  EXPECT_EQ(keshGetSystem(), system);
  kesh::keshShutdownSystem();
  kesh::keshShutdownSystem();
  EXPECT_FALSE(keshIsSystemInitialized());
}

}  // namespace
