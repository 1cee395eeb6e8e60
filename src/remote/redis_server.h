#pragma once

// CRedisServer: one server of the remote tier. Each thread that talks to it
// gets a persistent connection of its own, made on first use and made again
// after a failure. A failure (timeout, refused connection, OOM reply,
// protocol error, any other error reply) marks the server down for the
// configured time: until then every exchange is skipped at once, and the
// first failure of the run is kept for one warning.
//
// A persistent connection that the server closed while it was idle (its
// `timeout` setting) is made again and the command sent once more before
// that counts as a failure.
//
// Threads: any; the connections and the warning are guarded by m_mutex.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/redis_address.h"
#include "remote/redis_connection.h"
#include "remote/remote_counters.h"

namespace ondrel {
namespace compiler {

struct SRedisServerConfig {
  std::string m_password;
  SRedisTimeouts m_timeouts;
  std::chrono::seconds m_downTime{30};
};

class CRedisServer {
 public:
  // The counters must outlive the server.
  CRedisServer(SRedisAddress address, const SRedisServerConfig& config, CRemoteCounters& counters);
  ~CRedisServer();

  // Runs one command on the calling thread's connection; null when the
  // server is down or the command failed (counted, and the server marked
  // down). The reply is never an error reply.
  RedisReplyPtr Command(const std::vector<SRedisArg>& args);
  bool IsDown() const;
  const std::string& GetName() const { return m_name; }
  // "URL: why" of the first failure since the last call, once; else empty.
  std::string TakeWarning();
  // Ends every waiting exchange at once and refuses new ones: the end of
  // the tier's life.
  void ShutDown();

 private:
  // The calling thread's connection, made when it has none; null when it
  // cannot be made (failure set).
  CRedisConnection* ConnectionOfThisThread(SRedisFailure& failure);
  void DropConnectionOfThisThread();
  void MarkDown(const SRedisFailure& failure);

  // Constant after construction.
  const SRedisAddress m_address;
  const std::string m_name;  // the canonical URL
  const SRedisServerConfig m_config;
  CRemoteCounters& m_counters;

  // Steady-clock time (ns since its epoch) until which the server is left alone.
  std::atomic<std::int64_t> m_downUntil{0};
  std::atomic<bool> m_shutDown{false};

  mutable std::mutex m_mutex;
  std::map<std::thread::id, std::unique_ptr<CRedisConnection>> m_connections;  // guarded
  std::string m_warning;  // guarded: the failure not yet taken
  bool m_warned = false;  // guarded: a failure was kept once already
};

}  // namespace compiler
}  // namespace ondrel
