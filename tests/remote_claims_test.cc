// Claims against duplicate compiles on a real Redis server: two tiers
// stand for two processes. A claim excludes the other process, is renewed
// while held, is released after the holder's upload (only while it is the
// holder's), and a dead holder's claim expires; a waiter learns each end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "remote/redis_compile_claims.h"
#include "remote/remote_tier.h"
#include "support/redis_test_server.h"

namespace ondrel {
namespace compiler {
namespace {

using kesh::fwk::CClaimAbort;
using kesh::fwk::EClaimResult;
using kesh::fwk::EClaimWait;
using kesh::fwk::ICompileClaim;
using velmora_test::CRedisTestServer;

class RemoteClaimsTest : public ::testing::Test {
 protected:
  std::unique_ptr<CRemoteTier> MakeProcess(std::uint32_t claimMs = 300) {
    kesh::fwk::SRemoteCacheSettings settings;
    settings.m_urls = {m_server.UnixUrl()};
    settings.m_claimMilliseconds = claimMs;
    std::string error;
    std::unique_ptr<CRemoteTier> tier = CRemoteTier::Create(settings, error);
    EXPECT_TRUE(tier) << error;
    return tier;
  }
  std::string ClaimKey() const { return CRedisCompileClaims::KeyOf("ITEM_a"); }

  CRedisTestServer m_server;
  CClaimAbort m_abort;
};

TEST_F(RemoteClaimsTest, TheOtherProcessWaitsForTheHoldersUploadAndTheClaimGoesAfterIt) {
  std::unique_ptr<CRemoteTier> holder = MakeProcess(), waiter = MakeProcess();
  std::unique_ptr<ICompileClaim> claim, other;
  ASSERT_EQ(holder->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eClaimed);
  EXPECT_EQ(waiter->GetClaims()->TryClaim("ITEM_a", other), EClaimResult::eHeldElsewhere);
  EXPECT_FALSE(other);
  const std::string token = m_server.Command({"GET", ClaimKey()});
  EXPECT_NE(token.find(":" + std::to_string(getpid()) + ":"), std::string::npos) << token;

  std::thread delivery([&] {
    holder->Upload("ITEM_a", {'v'});
    claim.reset();  // queued behind the upload
  });
  EXPECT_EQ(waiter->GetClaims()->WaitForResult("ITEM_a", m_abort), EClaimWait::eResultArrived);
  delivery.join();
  ASSERT_TRUE(holder->Flush());
  EXPECT_EQ(m_server.Command({"EXISTS", ClaimKey()}), "0");
}

TEST_F(RemoteClaimsTest, AClaimLetGoWithoutAResultEndsTheWait) {
  std::unique_ptr<CRemoteTier> holder = MakeProcess(), waiter = MakeProcess();
  std::unique_ptr<ICompileClaim> claim;
  ASSERT_EQ(holder->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eClaimed);
  std::thread failure([&] { claim.reset(); });
  EXPECT_EQ(waiter->GetClaims()->WaitForResult("ITEM_a", m_abort), EClaimWait::eClaimEnded);
  failure.join();
}

TEST_F(RemoteClaimsTest, AHeldClaimIsRenewedPastItsLifeAndTheWaitGivesUpThen) {
  std::unique_ptr<CRemoteTier> holder = MakeProcess(300), waiter = MakeProcess(300);
  std::unique_ptr<ICompileClaim> claim;
  ASSERT_EQ(holder->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eClaimed);
  EXPECT_EQ(waiter->GetClaims()->WaitForResult("ITEM_a", m_abort), EClaimWait::eTimedOut);
  EXPECT_EQ(waiter->GetClaims()->WaitForResult("ITEM_a", m_abort), EClaimWait::eTimedOut);
  EXPECT_EQ(m_server.Command({"EXISTS", ClaimKey()}), "1");
}

TEST_F(RemoteClaimsTest, ADeadHoldersClaimExpires) {
  // What a killed holder leaves: a claim nobody renews.
  EXPECT_EQ(m_server.Command({"SET", ClaimKey(), "elsewhere:1:1-0", "PX", "200"}), "OK");
  std::unique_ptr<CRemoteTier> waiter = MakeProcess(5000);
  std::unique_ptr<ICompileClaim> claim;
  EXPECT_EQ(waiter->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eHeldElsewhere);
  EXPECT_EQ(waiter->GetClaims()->WaitForResult("ITEM_a", m_abort), EClaimWait::eClaimEnded);
  EXPECT_EQ(waiter->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eClaimed);
}

TEST_F(RemoteClaimsTest, TheReleaseLeavesAClaimThatIsNoLongerTheHolders) {
  std::unique_ptr<CRemoteTier> holder = MakeProcess();
  std::unique_ptr<ICompileClaim> claim;
  ASSERT_EQ(holder->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eClaimed);
  // The claim expired (a long stall) and another process claimed the name.
  EXPECT_EQ(m_server.Command({"SET", ClaimKey(), "elsewhere:1:1-0"}), "OK");
  claim.reset();
  ASSERT_TRUE(holder->Flush());
  EXPECT_EQ(m_server.Command({"GET", ClaimKey()}), "elsewhere:1:1-0");
}

TEST_F(RemoteClaimsTest, AnAbortEndsTheWaitAndADownServerGivesNoClaim) {
  std::unique_ptr<CRemoteTier> holder = MakeProcess(60000), waiter = MakeProcess(60000);
  std::unique_ptr<ICompileClaim> claim, other;
  ASSERT_EQ(holder->GetClaims()->TryClaim("ITEM_a", claim), EClaimResult::eClaimed);
  std::thread abort([&] { m_abort.Raise(); });
  EXPECT_EQ(waiter->GetClaims()->WaitForResult("ITEM_a", m_abort), EClaimWait::eAborted);
  abort.join();
  m_server.Stop();
  EXPECT_EQ(waiter->GetClaims()->TryClaim("ITEM_b", other), EClaimResult::eUnavailable);
}

TEST_F(RemoteClaimsTest, AReadOnlyTierClaimsNothing) {
  kesh::fwk::SRemoteCacheSettings settings;
  settings.m_urls = {m_server.UnixUrl()};
  settings.m_readOnly = true;
  std::string error;
  EXPECT_EQ(CRemoteTier::Create(settings, error)->GetClaims(), nullptr);
}

}  // namespace
}  // namespace compiler
}  // namespace ondrel
