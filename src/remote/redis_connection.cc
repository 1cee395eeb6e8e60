/*
 * Wraps a blocking hiredis context and sorts its failures into ERedisFailure kinds. Connect opens
 * the socket, sets the command timeout and then sends AUTH and SELECT through Command, the same
 * path that later callers use. A null reply means that the exchange itself failed: Command marks
 * the connection broken and ContextFailure derives the kind from the context and errno. An error
 * reply goes to ReplyFailure instead and leaves the connection unbroken.
 */
#include "remote/redis_connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "remote/sigpipe_guard.h"

namespace ondrel {
namespace compiler {

namespace {

// Splits into whole seconds and microseconds: 2500 ms gives 2 s and 500000 us.
timeval Milliseconds(std::uint32_t ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return tv;
}

// A blocking read or write that runs into its socket timeout reports EAGAIN, not ETIMEDOUT, so
// both count.
bool IsTimeoutErrno(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINPROGRESS;
}

// What an error reply means: "OOM ..." is the server's maxmemory refusal.
SRedisFailure ReplyFailure(const redisReply& reply) {
  SRedisFailure failure;
  // Built with the reply's length, and from "" when str is null, since std::string may not be
  // given a null pointer.
  const std::string text(reply.str != nullptr ? reply.str : "", reply.len);
  failure.m_kind =
      text.compare(0, 4, "OOM ") == 0 ? ERedisFailure::eOutOfMemory : ERedisFailure::eErrorReply;
  failure.m_text = "server replied: " + text.substr(0, 120);
  return failure;
}

}  // namespace

// Stores the pointer without copying, so the text must outlive the command; the length ends at the
// first zero byte.
SRedisArg::SRedisArg(const char* text) : m_data(text), m_size(std::strlen(text)) {}

CRedisConnection::CRedisConnection(redisContext* context) : m_context(context), m_fd(context->fd) {}

CRedisConnection::~CRedisConnection() { redisFree(m_context); }

std::unique_ptr<CRedisConnection> CRedisConnection::Connect(const SRedisAddress& address,
                                                            const std::string& password,
                                                            const SRedisTimeouts& timeouts,
                                                            SRedisFailure& failure) {
  failure = SRedisFailure();
  redisContext* context;
  {
    CSigpipeGuard guard;
    const timeval connect = Milliseconds(timeouts.m_connectMs);
    context = address.m_unixSocket
                  ? redisConnectUnixWithTimeout(address.m_path.c_str(), connect)
                  : redisConnectWithTimeout(address.m_host.c_str(), address.m_port, connect);
  }
  // Copied before the allocation below can change errno.
  const int savedErrno = errno;
  // Tested before the wrapper is made, because its constructor reads context->fd.
  if (context == nullptr) {
    failure.m_kind = ERedisFailure::eLost;
    failure.m_text = "no memory for a connection";
    return nullptr;
  }
  // From here on the wrapper owns the context, so each early return frees it.
  std::unique_ptr<CRedisConnection> connection(new CRedisConnection(context));
  if (context->err != 0) {
    failure = connection->ContextFailure(savedErrno);
    return nullptr;
  }
  redisSetTimeout(context, Milliseconds(timeouts.m_commandMs));
  if (!address.m_unixSocket) redisEnableKeepAlive(context);
  // AUTH goes before SELECT, since a server that requires a password refuses other commands until
  // then. A new connection starts in database 0, which therefore needs no SELECT.
  if (!password.empty()) {
    if (!connection->Command({"AUTH", password}, failure)) return nullptr;
  }
  if (address.m_database != 0) {
    if (!connection->Command({"SELECT", std::to_string(address.m_database)}, failure)) {
      return nullptr;
    }
  }
  return connection;
}

SRedisFailure CRedisConnection::ContextFailure(int savedErrno) const {
  SRedisFailure failure;
  switch (m_context->err) {
    case REDIS_ERR_EOF:
      failure.m_kind = ERedisFailure::eLost;
      failure.m_text = "the server closed the connection";
      return failure;
    case REDIS_ERR_PROTOCOL:
      failure.m_kind = ERedisFailure::eProtocol;
      failure.m_text = std::string("protocol error: ") + m_context->errstr;
      return failure;
    default:
      break;
  }
  // End of stream and protocol errors were settled above without errno. The message is searched as
  // well, for a timeout that errno does not show.
  if (IsTimeoutErrno(savedErrno) || std::strstr(m_context->errstr, "timed out") != nullptr) {
    failure.m_kind = ERedisFailure::eTimeout;
    failure.m_text = "timed out";
  } else if (savedErrno == ECONNREFUSED || savedErrno == ENOENT) {
    failure.m_kind = ERedisFailure::eRefused;
    failure.m_text = "connection refused";
  } else {
    failure.m_kind = ERedisFailure::eLost;
    failure.m_text = m_context->errstr;
  }
  return failure;
}

RedisReplyPtr CRedisConnection::Command(const std::vector<SRedisArg>& args,
                                        SRedisFailure& failure) {
  failure = SRedisFailure();
  std::vector<const char*> data;
  std::vector<std::size_t> sizes;
  data.reserve(args.size());
  sizes.reserve(args.size());
  for (const SRedisArg& arg : args) {
    data.push_back(arg.m_data);
    sizes.push_back(arg.m_size);
  }
  void* raw;
  {
    CSigpipeGuard guard;
    raw = redisCommandArgv(m_context, static_cast<int>(args.size()), data.data(), sizes.data());
  }
  const int savedErrno = errno;
  RedisReplyPtr reply(static_cast<redisReply*>(raw));
  if (!reply) {
    // hiredis cannot reuse a context after such an error, so the flag is not cleared again here.
    m_broken = true;
    failure = ContextFailure(savedErrno);
    return nullptr;
  }
  if (reply->type == REDIS_REPLY_ERROR) {
    failure = ReplyFailure(*reply);
    return nullptr;
  }
  return reply;
}

// Uses the descriptor copied at construction and never the context, which the owning thread may be
// changing. The socket is shut down but not closed; redisFree closes it in the destructor.
void CRedisConnection::Interrupt() { shutdown(m_fd, SHUT_RDWR); }

}  // namespace compiler
}  // namespace ondrel
