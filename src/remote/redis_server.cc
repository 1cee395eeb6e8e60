/*
 * Runs commands on one server over a connection per calling thread, and stops asking for a while
 * after a failure. Command first checks IsDown, then gets or makes the thread's connection, and on
 * failure either retries once or calls MarkDown. m_mutex guards the connection map and the
 * warning; the shutdown flag and the end of the down time are atomics, so IsDown takes no lock.
 */
#include "remote/redis_server.h"

#include <utility>

namespace ondrel {
namespace compiler {

namespace {

// Steady time, so a change of the wall clock neither lengthens nor shortens a down time.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CRedisServer::CRedisServer(SRedisAddress address, const SRedisServerConfig& config,
                           CRemoteCounters& counters)
    : m_address(std::move(address)),
      m_name(m_address.Text()),
      m_config(config),
      m_counters(counters) {}

CRedisServer::~CRedisServer() = default;

bool CRedisServer::IsDown() const {
  return m_shutDown.load(std::memory_order_acquire) ||
         Now() < m_downUntil.load(std::memory_order_acquire);
}

CRedisConnection* CRedisServer::ConnectionOfThisThread(SRedisFailure& failure) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_connections.find(self);
    // The pointer outlives the lock because DropConnectionOfThisThread and MarkDown erase only the
    // calling thread's own entry.
    if (found != m_connections.end()) return found->second.get();
  }
  // Connecting may take the connect timeout: not under the lock.
  std::unique_ptr<CRedisConnection> connection =
      CRedisConnection::Connect(m_address, m_config.m_password, m_config.m_timeouts, failure);
  if (!connection) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  CRedisConnection* made = connection.get();
  m_connections[self] = std::move(connection);
  // ShutDown may have walked the map before this connection was in it. It sets the flag before it
  // takes the lock, so either its loop meets the connection or this test sees the flag.
  if (m_shutDown.load(std::memory_order_acquire)) made->Interrupt();
  return made;
}

void CRedisServer::DropConnectionOfThisThread() {
  // Declared before the lock and so destroyed after it: the connection is freed with the mutex
  // already released.
  std::unique_ptr<CRedisConnection> dropped;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_connections.find(std::this_thread::get_id());
  if (found == m_connections.end()) return;
  dropped = std::move(found->second);
  m_connections.erase(found);
}

RedisReplyPtr CRedisServer::Command(const std::vector<SRedisArg>& args) {
  if (IsDown()) return nullptr;
  SRedisFailure failure;
  // A connection kept from before may have been closed by the server while
  // idle: one more try on a new connection tells that from a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Asked before ConnectionOfThisThread, which adds an entry and would make each connection
      // look reused.
      reused = m_connections.count(std::this_thread::get_id()) != 0;
    }
    CRedisConnection* connection = ConnectionOfThisThread(failure);
    if (connection == nullptr) break;
    RedisReplyPtr reply = connection->Command(args, failure);
    if (reply) return reply;
    if (connection->IsBroken()) DropConnectionOfThisThread();
    // A kept connection that ends in eLost is dropped and the loop runs again; the second attempt
    // has a new connection, so reused is false and a further loss marks the server down. A timeout
    // or an error reply is not retried.
    const bool idleClosed = reused && failure.m_kind == ERedisFailure::eLost;
    if (!idleClosed || m_shutDown.load(std::memory_order_acquire)) break;
  }
  if (m_shutDown.load(std::memory_order_acquire)) return nullptr;  // not the server's fault
  MarkDown(failure);
  return nullptr;
}

void CRedisServer::MarkDown(const SRedisFailure& failure) {
  m_counters.Add(failure.m_kind == ERedisFailure::eTimeout ? &CRemoteCounters::m_timeouts
                                                           : &CRemoteCounters::m_errors);
  const auto downTime = std::chrono::duration_cast<std::chrono::nanoseconds>(m_config.m_downTime);
  m_downUntil.store(Now() + downTime.count(), std::memory_order_release);
  // The calling thread's connection goes (an OOM reply leaves it whole, but
  // the server is not asked again before it is up); other threads find out
  // their own.
  std::map<std::thread::id, std::unique_ptr<CRedisConnection>> dropped;
  std::lock_guard<std::mutex> lock(m_mutex);
  // TakeWarning empties the text but leaves m_warned set, so later failures add no second warning.
  if (!m_warned) {
    m_warned = true;
    m_warning = m_name + ": " + failure.m_text;
  }
  auto own = m_connections.find(std::this_thread::get_id());
  if (own != m_connections.end()) {
    dropped[own->first] = std::move(own->second);
    m_connections.erase(own);
  }
}

std::string CRedisServer::TakeWarning() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string warning;
  warning.swap(m_warning);
  return warning;
}

void CRedisServer::ShutDown() {
  m_shutDown.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The lock keeps the other threads from freeing their connections during the loop. A command cut
  // off here returns null without being counted as a failure, since Command tests the flag before
  // MarkDown.
  for (auto& connection : m_connections) connection.second->Interrupt();
}

}  // namespace compiler
}  // namespace ondrel
