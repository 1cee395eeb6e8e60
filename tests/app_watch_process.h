#pragma once

// `velmora watch` run by the end-to-end tests as a child process, its
// standard output read line by line (or as JSON events).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora_test {

// `velmora watch` as a child process whose standard output the test reads
// line by line. The deadline only keeps a broken build from hanging the
// suite; nothing is timed.
class CWatchProcess {
 public:
  explicit CWatchProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VELMORA_CLI_PATH));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VELMORA_CLI_PATH, argv.data());
      _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
  }
  ~CWatchProcess() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }

  // Reads lines until one equals `line` or starts with it; returns the
  // lines read before it (false in `found` at end of output or deadline).
  std::vector<std::string> ReadUntil(const std::string& line, bool& found) {
    return ReadUntilMatch(
        [&](const std::string& next) { return next.compare(0, line.size(), line) == 0; }, found);
  }

  // Reads JSON lines until one whose event is `event`; returns the objects
  // read before it. A line that is not a JSON object fails the test.
  std::vector<nlohmann::json> ReadEventsUntil(const std::string& event, bool& found) {
    std::vector<nlohmann::json> events;
    ReadUntilMatch(
        [&](const std::string& next) {
          nlohmann::json object;
          try {
            object = nlohmann::json::parse(next);
          } catch (const nlohmann::json::exception&) {
            ADD_FAILURE() << "not JSON: " << next;
            return false;
          }
          EXPECT_TRUE(object.is_object()) << next;
          if (object.value("event", "") == event) return true;
          events.push_back(object);
          return false;
        },
        found);
    return events;
  }

  template <class Match>
  std::vector<std::string> ReadUntilMatch(const Match& match, bool& found) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    found = false;
    std::string next;
    while (NextLine(next, deadline)) {
      if (match(next)) {
        found = true;
        return lines;
      }
      lines.push_back(next);
    }
    return lines;
  }

  // Sends SIGINT and returns the exit status (-1 when it did not exit).
  int Interrupt() {
    kill(m_pid, SIGINT);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool NextLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t got = read(m_out, chunk, sizeof chunk);
      if (got <= 0) return false;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t m_pid = -1;
  int m_out = -1;
  bool m_reaped = false;
  std::string m_buffer;
};

// The status events of the compounds that ended up to date by a compile.
inline std::vector<std::string> CompiledEvents(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) {
    if (event["event"] != "status") continue;
    for (const auto& item : event["items"]) {
      if (item.value("status", "") == "up_to_date" && item.value("origin", "") == "compilation") {
        names.push_back(item["name"]);
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmora_test
