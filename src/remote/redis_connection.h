#pragma once

// CRedisConnection: one blocking hiredis connection to one server, with the
// connect timeout, the command timeout (on every read and write), TCP
// keep-alive, AUTH and SELECT done when it is made. A failed exchange is
// classified (timeout, refused, lost, server out of memory, protocol,
// another error reply) for the tier's counters and warnings; the connection
// cannot be used after one.
//
// Threads: used by one thread at a time (the tier keeps one per thread);
// Interrupt alone may be called from another thread, to end an exchange
// that is waiting on the socket.

#include <hiredis/hiredis.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remote/redis_address.h"

namespace ondrel {
namespace compiler {

enum class ERedisFailure {
  eNone,
  eTimeout,      // connect or command timeout
  eRefused,      // no server at the address
  eLost,         // the server closed the connection, or a socket error
  eOutOfMemory,  // an OOM reply (maxmemory with noeviction)
  eProtocol,     // a reply that does not parse
  eErrorReply,   // any other error reply (a wrong password, say)
};

struct SRedisFailure {
  ERedisFailure m_kind = ERedisFailure::eNone;
  std::string m_text;  // for the warning; never holds the password
};

struct SRedisTimeouts {
  std::uint32_t m_connectMs = 200;
  std::uint32_t m_commandMs = 2000;
};

// One argument of a command, binary safe.
struct SRedisArg {
  const char* m_data;
  std::size_t m_size;
  SRedisArg(const std::string& text) : m_data(text.data()), m_size(text.size()) {}
  SRedisArg(const char* text);
  SRedisArg(const std::vector<unsigned char>& bytes)
      : m_data(reinterpret_cast<const char*>(bytes.data())), m_size(bytes.size()) {}
};

struct SRedisReplyDeleter {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using RedisReplyPtr = std::unique_ptr<redisReply, SRedisReplyDeleter>;

class CRedisConnection {
 public:
  // Null, with failure set, when the server cannot be reached or refuses
  // the password or database.
  static std::unique_ptr<CRedisConnection> Connect(const SRedisAddress& address,
                                                   const std::string& password,
                                                   const SRedisTimeouts& timeouts,
                                                   SRedisFailure& failure);
  ~CRedisConnection();
  CRedisConnection(const CRedisConnection&) = delete;
  CRedisConnection& operator=(const CRedisConnection&) = delete;

  // Sends one command and reads its reply; null, with failure set, when
  // the exchange failed or the reply is an error.
  RedisReplyPtr Command(const std::vector<SRedisArg>& args, SRedisFailure& failure);
  // Whether an exchange failed on it: it is to be dropped.
  bool IsBroken() const { return m_broken; }
  // Ends a waiting exchange at once (shuts the socket down); any thread.
  void Interrupt();

 private:
  explicit CRedisConnection(redisContext* context);
  // The failure that the context reports, errno as the call left it.
  SRedisFailure ContextFailure(int savedErrno) const;

  redisContext* const m_context;
  const int m_fd;
  bool m_broken = false;
};

}  // namespace compiler
}  // namespace ondrel
