#pragma once

// The remote cache tier: cache files shared through one or more Redis
// servers, looked up after the cache folder and the read-only folders by a
// compile task's worker, and written by a background queue after compiles.
// A host configures it through IRemoteCacheAdmin, which the
// "BinarizationManager" service offers beside IBinarizationManager (find it
// with dynamic_cast on the service). Without SetRemoteCache the tier does not
// exist: no thread is started and no server is touched.
//
// The tier fails open: a server that times out, refuses the connection,
// answers that it is out of memory or breaks the protocol is left alone for
// a while and the run goes on with the local tiers; what happened is told in
// the counters and in GetRemoteWarnings, never printed by the plug-in.
//
// Threads: the host's UI thread, like the manager. The tier talks to its
// servers only on worker threads and on its own upload thread, and blocks
// SIGPIPE on those threads while it writes to a socket, so a host need not
// ignore SIGPIPE.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/export.h"

namespace kesh {
namespace fwk {

struct SRemoteCacheSettings {
  // redis://host[:port][/db] or unix:///path/to/socket; several shard the
  // keys over the servers. No password may be part of a URL.
  std::vector<std::string> m_urls;
  bool m_readOnly = false;  // look up only; never upload
  std::string m_password;   // AUTH on every connection when not empty
  std::uint32_t m_connectTimeoutMs = 200;
  std::uint32_t m_commandTimeoutMs = 2000;
  std::uint64_t m_maxUploadSize = std::uint64_t{64} << 20;  // larger values are not uploaded
  std::uint32_t m_uploadQueueLength = 1024;  // uploads waiting at most; more are dropped
  std::uint32_t m_downSeconds = 30;          // how long a failed server is left alone
  std::uint32_t m_flushMilliseconds = 2000;  // how long uploads are waited for at the end
  // Claims against duplicate compiles on the servers (not on a read-only
  // tier): how long a claim lives unless its holder renews it, which is
  // also the longest wait for one holder's result. 0: no claims.
  std::uint32_t m_claimMilliseconds = 30000;
};

// What the remote tier did in a run (since the manager was made), or, in
// the cache folder's counters, summed over every run that ended there.
struct SRemoteCacheCounters {
  std::uint64_t m_hits = 0;            // values found that served
  std::uint64_t m_misses = 0;          // look-ups that found nothing (or no server up)
  std::uint64_t m_uploads = 0;         // values stored on a server
  std::uint64_t m_droppedUploads = 0;  // uploads given up: queue full, or unsent at the end
  std::uint64_t m_errors = 0;          // failed commands and connections, timeouts aside
  std::uint64_t m_timeouts = 0;        // commands and connections that timed out
  std::uint64_t m_damaged = 0;         // values found that could not serve
  std::uint64_t m_bytesRead = 0;
  std::uint64_t m_bytesWritten = 0;
};

class VELMORA_EXPORT IRemoteCacheAdmin {
 public:
  virtual ~IRemoteCacheAdmin() = default;

  // Replaces the remote tier (no URL: none). Empty on success, else why the
  // settings cannot be used (a URL that does not parse); the tier is then
  // off. The text never holds the password.
  virtual std::string SetRemoteCache(const SRemoteCacheSettings& settings) = 0;
  // Waits until every queued upload is sent or the settings' flush time has
  // passed; uploads still waiting then are dropped. True when none was.
  virtual bool FlushRemoteUploads() = 0;
  // One text for each server that failed since the last call, once per
  // server and run: which server and why ("redis://host:6379: connection
  // refused"). No password.
  virtual std::vector<std::string> TakeRemoteWarnings() = 0;
};

}  // namespace fwk
}  // namespace kesh
