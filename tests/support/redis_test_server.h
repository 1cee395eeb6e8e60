/*
 * Runs a private redis-server child process for as long as one object lives and talks to it over
 * its Unix socket. Construction fixes the folder, port and extra arguments and calls Start(),
 * which forks, executes the server and polls Ping() on short-lived connections; destruction stops
 * the process and then deletes the folder. Command() and Keys() share one control connection,
 * opened on first use and closed by Stop(), so a command after a restart connects afresh. Because
 * the addresses never change, Stop() followed by Start() brings a server back where its clients
 * expect it.
 */
#pragma once

// A Redis server of a test's (or a benchmark's) own: redis-server started
// in a temporary folder with a Unix socket (and a free TCP port when
// asked), no persistence and the DEBUG command, waited for until PING
// answers (std::runtime_error when it does not), and stopped (or killed) at
// the end. A control connection of the test's own sets values, settings
// and pauses.

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

class CRedisTestServer {
 public:
  // extra: further "--name value" arguments of redis-server.
  explicit CRedisTestServer(std::vector<std::string> extra = {}, bool tcp = false)
      : m_dir(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("velmora-redis-%%%%-%%%%")),
        m_extra(std::move(extra)),
        m_port(tcp ? FreePort() : 0) {
    // The bound i + 1 keeps a trailing "--requirepass" with no value from reading past the end,
    // and holds for an empty list too. With {"--requirepass", "x"} the password becomes "x", which
    // Connect() needs later.
    for (std::size_t i = 0; i + 1 < m_extra.size(); ++i) {
      if (m_extra[i] == "--requirepass") m_password = m_extra[i + 1];
    }
    // Must come before Start(): the socket, the log and the working directory all lie in this
    // folder.
    boost::filesystem::create_directories(m_dir);
    Start();
  }
  // Stop() waits for the process to end, so nothing writes into the folder while it is removed.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~CRedisTestServer() {
    Stop();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_dir, ignored);
  }
  // A copy would signal the same process and free the same connection a second time.
  CRedisTestServer(const CRedisTestServer&) = delete;
  CRedisTestServer& operator=(const CRedisTestServer&) = delete;

  std::string SocketPath() const { return (m_dir / "redis.sock").string(); }
  std::string UnixUrl() const { return "unix://" + SocketPath(); }
  // 0 unless TCP was asked for; Redis opens no TCP port when given 0.
  int Port() const { return m_port; }
  std::string TcpUrl(int database = 0) const {
    return "redis://127.0.0.1:" + std::to_string(m_port) + "/" + std::to_string(database);
  }
  // True from a successful fork until the child is reaped, so a paused server still counts as
  // running.
  bool IsRunning() const { return m_pid > 0; }

  void Start() {
    const std::string port = std::to_string(m_port);
    std::vector<std::string> args = {"redis-server",
                                     "--port",
                                     port,
                                     "--unixsocket",
                                     SocketPath(),
                                     "--save",
                                     "",
                                     "--appendonly",
                                     "no",
                                     "--dir",
                                     m_dir.string(),
                                     "--enable-debug-command",
                                     "local",
                                     "--logfile",
                                     (m_dir / "redis.log").string()};
    // Appended last, so an extra that repeats an option above is read after it.
    args.insert(args.end(), m_extra.begin(), m_extra.end());
    m_pid = fork();
    if (m_pid == 0) {
      // The server goes with the test, even one that a signal ends, and
      // holds none of its output.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      // execvp wants a null-terminated array of mutable pointers; these point into args, which
      // must outlive the call.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execvp("redis-server", argv.data());
      // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
      // from the test process; the parent then sees the child end and throws.
      _exit(127);
    }
    if (m_pid < 0) throw std::runtime_error("cannot start redis-server");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Ping()) return;
      int status;
      // WNOHANG returns 0 while the child runs. Checking on each round reports a missing binary
      // after some 10 ms instead of the full 10 s. The call also reaps the child, so m_pid is
      // reset lest Stop() signal a process that is gone.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("redis-server ended at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("redis-server did not answer PING");
  }
  // SIGTERM (or SIGKILL) and wait.
  void Stop(int signal = SIGTERM) {
    if (m_control != nullptr) {
      redisFree(m_control);
      m_control = nullptr;
    }
    // Makes a repeated Stop() harmless; kill() with -1 would signal every process the user may
    // signal.
    if (m_pid <= 0) return;
    kill(m_pid, signal);
    int status;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  // SIGSTOP freezes the server with its connections open, so clients wait without a reply. Resume
  // it before a Stop() with SIGTERM, which a stopped process does not act on until it continues.
  void Pause(bool paused) { kill(m_pid, paused ? SIGSTOP : SIGCONT); }

  // One command on the control connection; the reply's text (string or
  // status), "(nil)", the integer as text, or "ERR: ..." for an error.
  std::string Command(const std::vector<std::string>& args) {
    Connect();
    std::vector<const char*> data;
    std::vector<size_t> sizes;
    // Lengths go along with the pointers, so arguments may hold spaces or zero bytes.
    for (const std::string& arg : args) {
      data.push_back(arg.data());
      sizes.push_back(arg.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(m_control, static_cast<int>(args.size()), data.data(), sizes.data()));
    // A null reply means that the connection failed, and hiredis cannot reuse such a context.
    // Dropping it lets the next command connect again.
    if (reply == nullptr) {
      redisFree(m_control);
      m_control = nullptr;
      return "ERR: no reply";
    }
    std::string text;
    switch (reply->type) {
      case REDIS_REPLY_STRING:
      case REDIS_REPLY_STATUS:
        text.assign(reply->str, reply->len);
        break;
      case REDIS_REPLY_ERROR:
        text = "ERR: " + std::string(reply->str, reply->len);
        break;
      case REDIS_REPLY_INTEGER:
        text = std::to_string(reply->integer);
        break;
      // An array yields only its element count: three elements give "3".
      case REDIS_REPLY_ARRAY:
        text = std::to_string(reply->elements);
        break;
      default:
        text = "(nil)";
    }
    freeReplyObject(reply);
    return text;
  }
  // The keys matching pattern.
  std::vector<std::string> Keys(const std::string& pattern) {
    Connect();
    std::vector<std::string> keys;
    // hiredis passes the %s value as one argument, even if the pattern contains spaces.
    auto* reply = static_cast<redisReply*>(redisCommand(m_control, "KEYS %s", pattern.c_str()));
    if (reply == nullptr) return keys;
    for (size_t i = 0; i < reply->elements; ++i) {
      keys.emplace_back(reply->element[i]->str, reply->element[i]->len);
    }
    freeReplyObject(reply);
    return keys;
  }

 private:
  void Connect() {
    if (m_control != nullptr) return;
    m_control = redisConnectUnix(SocketPath().c_str());
    // Until AUTH succeeds, a server with a password refuses other commands, so this comes first on
    // each new connection.
    if (!m_password.empty()) {
      freeReplyObject(redisCommand(m_control, "AUTH %s", m_password.c_str()));
    }
  }
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back in network byte
    // order. Closing the socket frees the port for redis-server.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
  }
  // Uses a connection of its own, so polling leaves m_control alone. Before the socket exists, the
  // context comes back with err set, which counts as no answer; it still has to be freed.
  bool Ping() const {
    redisContext* context = redisConnectUnix(SocketPath().c_str());
    bool answered = false;
    if (context != nullptr && context->err == 0) {
      auto* reply = static_cast<redisReply*>(redisCommand(context, "PING"));
      // A server with a password answers NOAUTH: it is up.
      answered = reply != nullptr && (reply->type == REDIS_REPLY_STATUS ||
                                      (reply->type == REDIS_REPLY_ERROR &&
                                       std::string(reply->str).compare(0, 6, "NOAUTH") == 0));
      if (reply != nullptr) freeReplyObject(reply);
    }
    if (context != nullptr) redisFree(context);
    return answered;
  }

  const boost::filesystem::path m_dir;
  const std::vector<std::string> m_extra;
  const int m_port;
  std::string m_password;
  pid_t m_pid = -1;
  redisContext* m_control = nullptr;
};

}  // namespace velmora_test
