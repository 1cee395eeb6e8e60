#pragma once

// CRedisCompileClaims: claims against duplicate compiles kept on the remote
// tier's servers (framework/compile_claims.h), for every machine of a team.
// A claim is the key "velmora:v1:claim:<cache name>", set with
// SET ... NX PX <life> to "host:pid:nonce", on the server of the name's
// value. While a claim lives, a thread of the claims object renews it every
// third of its life; destroying the claim queues its release (compare and
// delete, EVAL) behind the uploads already queued, so that the holder's
// result is on the server before its claim goes. A holder that dies stops
// renewing, and its claim expires.
//
// Waiters poll the server with back-off (5 ms doubling to 100 ms) until the
// value is there, the claim is gone, the claim's life has passed or the
// wait is aborted. A server that is down gives no claim: the task compiles
// without one.
//
// Ownership: owned by the remote tier, which outlives every claim (claims
// live in the tier's look-ups, which share the tier). Threads: TryClaim and
// WaitForResult on workers; claims destroyed on the UI thread; renewals on
// the claims' own thread. m_mutex guards the held claims.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/compile_claims.h"

namespace ondrel {
namespace compiler {

class CRemoteTier;

class CRedisCompileClaims final : public kesh::fwk::ICompileClaims {
 public:
  CRedisCompileClaims(CRemoteTier& tier, std::chrono::milliseconds life);
  // Stops renewing; the claims still held expire on the server.
  ~CRedisCompileClaims() override;
  CRedisCompileClaims(const CRedisCompileClaims&) = delete;
  CRedisCompileClaims& operator=(const CRedisCompileClaims&) = delete;

  kesh::fwk::EClaimResult TryClaim(const std::string& name,
                                   std::unique_ptr<kesh::fwk::ICompileClaim>& claim) override;
  kesh::fwk::EClaimWait WaitForResult(const std::string& name,
                                      const kesh::fwk::CClaimAbort& abort) override;

  static std::string KeyOf(const std::string& name) { return "velmora:v1:claim:" + name; }

 private:
  class CClaim;
  // A claim goes: no more renewals, and its release is queued.
  void Release(const std::string& name, const std::string& token);
  void RenewWhileHeld();

  // Constant after construction.
  CRemoteTier& m_tier;
  const std::chrono::milliseconds m_life;
  const std::string m_holder;  // "host:pid:" and this process's random part

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::uint64_t m_nextNonce = 0;              // guarded by m_mutex
  std::map<std::string, std::string> m_held;  // guarded: name -> token
  bool m_stopping = false;                    // guarded by m_mutex
  std::thread m_renewer;                      // started with the first claim
};

}  // namespace compiler
}  // namespace ondrel
