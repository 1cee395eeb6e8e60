/*
 * Takes, renews and releases claims on names through commands sent by the remote tier. TryClaim
 * records the token in m_held and starts the renewer thread if needed; RenewWhileHeld works from
 * copies of that map, and destroying the claim object takes the name out again through Release.
 * WaitForResult uses none of this shared state and only asks the server. m_mutex is not held while
 * a command runs.
 */
#include "remote/redis_compile_claims.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "remote/remote_tier.h"

namespace ondrel {
namespace compiler {

namespace {

using kesh::fwk::EClaimResult;
using kesh::fwk::EClaimWait;

// Renews a claim only while it is still the caller's.
const char kRenewScript[] =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then "
    "return redis.call('PEXPIRE', KEYS[1], ARGV[2]) else return 0 end";

// The length passed is one below the buffer's, so the last byte stays zero even when a long name
// is cut. If gethostname fails, the host part is empty and the pid and random number remain.
// TryClaim appends a counter, giving tokens such as "build1:4242:77-0".
std::string HolderPrefix() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  const std::uint64_t nonce = (std::uint64_t{random()} << 32) ^ random();
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + std::to_string(nonce) + "-";
}

}  // namespace

class CRedisCompileClaims::CClaim final : public kesh::fwk::ICompileClaim {
 public:
  CClaim(CRedisCompileClaims& claims, std::string name, std::string token)
      : m_claims(claims), m_name(std::move(name)), m_token(std::move(token)) {}
  ~CClaim() override { m_claims.Release(m_name, m_token); }

 private:
  CRedisCompileClaims& m_claims;
  const std::string m_name;
  const std::string m_token;
};

CRedisCompileClaims::CRedisCompileClaims(CRemoteTier& tier, std::chrono::milliseconds life)
    : m_tier(tier), m_life(life), m_holder(HolderPrefix()) {}

CRedisCompileClaims::~CRedisCompileClaims() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_renewer.joinable()) m_renewer.join();
}

EClaimResult CRedisCompileClaims::TryClaim(const std::string& name,
                                           std::unique_ptr<kesh::fwk::ICompileClaim>& claim) {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    token = m_holder + std::to_string(m_nextNonce++);
  }
  // With NX the server sets the key only if it is absent and answers with a status; for an
  // existing key it answers nil, which becomes eHeldElsewhere below.
  const RedisReplyPtr reply = m_tier.CommandFor(
      name, {"SET", KeyOf(name), token, "NX", "PX", std::to_string(m_life.count())});
  if (!reply) return EClaimResult::eUnavailable;
  if (reply->type != REDIS_REPLY_STATUS) return EClaimResult::eHeldElsewhere;
  // The claim object exists before the map entry and the thread, so if either of those throws,
  // destroying it still queues the release.
  claim = std::make_unique<CClaim>(*this, name, token);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held[name] = token;
    if (!m_renewer.joinable()) m_renewer = std::thread([this] { RenewWhileHeld(); });
  }
  return EClaimResult::eClaimed;
}

EClaimWait CRedisCompileClaims::WaitForResult(const std::string& name,
                                              const kesh::fwk::CClaimAbort& abort) {
  const auto deadline = std::chrono::steady_clock::now() + m_life;
  std::chrono::milliseconds delay(5);
  for (;;) {
    if (abort.IsRaised()) return EClaimWait::eAborted;
    // The claim is asked before the value: a holder lets its claim go only
    // after its upload, so a claim seen gone and then no value means no
    // result is coming (asked the other way round, an upload and release
    // between the two would be taken for a failure).
    const RedisReplyPtr held = m_tier.CommandFor(name, {"EXISTS", KeyOf(name)});
    if (!held) return EClaimWait::eTimedOut;  // the server is down: compile without a claim
    const RedisReplyPtr value = m_tier.CommandFor(name, {"EXISTS", CRemoteTier::KeyOf(name)});
    if (!value) return EClaimWait::eTimedOut;
    if (value->integer != 0) return EClaimWait::eResultArrived;
    if (held->integer == 0) return EClaimWait::eClaimEnded;
    // Tested after the value, so a result that arrives just at the deadline is still taken.
    if (std::chrono::steady_clock::now() >= deadline) return EClaimWait::eTimedOut;
    if (abort.SleepFor(delay)) return EClaimWait::eAborted;
    // The pauses run 5, 10, 20, 40, 80 and then 100 ms, as min(160, 100) is 100.
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
}

void CRedisCompileClaims::Release(const std::string& name, const std::string& token) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.erase(name);
  }
  m_tier.QueueClaimRelease(name, token);
}

void CRedisCompileClaims::RenewWhileHeld() {
  const std::string life = std::to_string(m_life.count());
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    // With a life of 30000 ms a round starts every 10000 ms or so; only stopping ends the wait
    // early.
    m_wake.wait_for(lock, m_life / 3, [this] { return m_stopping; });
    if (m_stopping) return;
    // Copied so that TryClaim and Release need not wait for the network. A claim released
    // meanwhile may still be renewed from the copy, but the script compares tokens and leaves
    // another holder's key alone.
    const std::map<std::string, std::string> held = m_held;
    lock.unlock();
    for (const auto& claim : held) {
      m_tier.CommandFor(claim.first,
                        {"EVAL", kRenewScript, "1", KeyOf(claim.first), claim.second, life});
    }
    lock.lock();
  }
}

}  // namespace compiler
}  // namespace ondrel
