#pragma once

// Where one Redis server is, parsed from a URL: redis://host[:port][/db]
// (port 6379 and database 0 unless given) or unix:///path/to/socket. A URL
// with a user or password part is refused: the password never travels in a
// URL, which hosts print. Pure functions; any thread.

#include <string>

namespace ondrel {
namespace compiler {

struct SRedisAddress {
  bool m_unixSocket = false;
  std::string m_host;  // TCP: a name or an address ("[::1]" without brackets)
  int m_port = 6379;
  int m_database = 0;
  std::string m_path;  // Unix socket

  // The canonical URL, for reports and as the server's name in the key
  // sharding: "redis://host:port/db" or "unix:///path".
  std::string Text() const;
};

// Parses url into address; on failure returns why, without the URL's
// user and password part (empty on success).
std::string ParseRedisAddress(const std::string& url, SRedisAddress& address);

}  // namespace compiler
}  // namespace ondrel
