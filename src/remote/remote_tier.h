#pragma once

// CRemoteTier: cache files shared through Redis. Values are the cache
// files' bytes, trailer included, under "velmora:v1:<cache file name>";
// several servers share the keys by rendezvous hashing (remote/rendezvous.h).
// Look-ups run on the calling (worker) thread; uploads go through a bounded
// queue with a thread of its own and are stored with SET ... NX, so that a
// value already there stays, except one that was found damaged, which is
// overwritten. Values over the size limit, and every upload of a read-only
// tier, are not sent. A writable tier also keeps the claims against
// duplicate compiles (remote/redis_compile_claims.h).
//
// A failing server is left alone for a while (remote/redis_server.h); the
// tier then answers every look-up with nothing and drops its uploads, and a
// run goes on with the local tiers.
//
// Ownership: made by the manager, shared with the look-ups of running tasks
// (std::shared_ptr), so that it outlives them. Threads: Lookup, CountHit
// and CountDamaged on any thread; Upload, Flush, TakeWarnings and the
// destructor on the UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/compile_claims.h"
#include "framework/remote_cache.h"
#include "remote/redis_compile_claims.h"
#include "remote/redis_server.h"
#include "remote/remote_counters.h"
#include "remote/upload_queue.h"

namespace ondrel {
namespace compiler {

class CRemoteTier {
 public:
  // Null with the reason in error when a URL does not parse (or none is given).
  static std::unique_ptr<CRemoteTier> Create(const kesh::fwk::SRemoteCacheSettings& settings,
                                             std::string& error);
  // Flushes the uploads (at most the flush time), then stops.
  ~CRemoteTier();
  CRemoteTier(const CRemoteTier&) = delete;
  CRemoteTier& operator=(const CRemoteTier&) = delete;

  // The bytes stored under the cache name ("name" + ".bin"); empty when
  // nothing is there or its server is down. Counts a miss when empty.
  std::vector<unsigned char> Lookup(const std::string& name);
  // The bytes the last Lookup of name gave have served, or could not: a
  // damaged value is overwritten by the next upload of its name.
  void CountHit(const std::string& name);
  void CountDamaged(const std::string& name);

  // Queues the upload of bytes under the cache name (a copy is kept).
  void Upload(const std::string& name, const std::vector<unsigned char>& bytes);
  bool IsReadOnly() const { return m_settings.m_readOnly; }
  // Waits for the queued uploads for at most the flush time; those left are
  // dropped (and counted). True when none was.
  bool Flush();

  // Whether a value is stored under the cache name (nothing is counted).
  bool Exists(const std::string& name);
  // The claims against duplicate compiles on the servers; null for a
  // read-only tier or without claims.
  kesh::fwk::ICompileClaims* GetClaims() { return m_claims.get(); }
  // One command on the server of the cache name's value; null when that
  // server is down or the command failed. For the claims.
  RedisReplyPtr CommandFor(const std::string& name, const std::vector<SRedisArg>& args);
  // Queues the release of this process's claim on the name behind the
  // uploads queued so far.
  void QueueClaimRelease(const std::string& name, const std::string& token);

  kesh::fwk::SRemoteCacheCounters GetCounters() const { return m_counters.Snapshot(); }
  std::vector<std::string> TakeWarnings();
  // The key of a cache name.
  static std::string KeyOf(const std::string& name);

 private:
  CRemoteTier(const kesh::fwk::SRemoteCacheSettings& settings,
              const std::vector<SRedisAddress>& addresses);
  CRedisServer& ServerOf(const std::string& key);
  // On the upload thread.
  void Send(const SUpload& upload);
  void SendClaimRelease(const SUpload& release);

  // Constant after construction.
  const kesh::fwk::SRemoteCacheSettings m_settings;
  std::vector<std::unique_ptr<CRedisServer>> m_servers;
  std::vector<std::string> m_serverNames;

  CRemoteCounters m_counters;
  bool m_flushTimedOut = false;  // UI thread: the last Flush left an upload on its way
  std::mutex m_damagedMutex;
  std::set<std::string> m_damagedNames;  // guarded by m_damagedMutex: overwrite on upload
  // Destroyed before the servers, so that its thread is done with them.
  std::unique_ptr<CUploadQueue> m_uploads;
  // Destroyed first: its renewals use the servers.
  std::unique_ptr<CRedisCompileClaims> m_claims;
};

}  // namespace compiler
}  // namespace ondrel
