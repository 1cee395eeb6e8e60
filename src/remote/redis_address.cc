/*
 * Turns a cache URL into an SRedisAddress and back into one canonical text. ParseRedisAddress
 * takes the scheme first, then splits the rest at the first slash into authority and database, and
 * the authority into host and port. Each failure returns its message at once, so address may be
 * partly filled and counts only when the returned string is empty.
 */
#include "remote/redis_address.h"

#include <cctype>

namespace ondrel {
namespace compiler {

namespace {

// A decimal number in [0, max], the whole text; -1 otherwise.
long ParseNumber(const std::string& text, long max) {
  // Nine digits at most keep value within 999999999, which fits even a 32-bit long, so the loop
  // cannot overflow.
  if (text.empty() || text.size() > 9) return -1;
  long value = 0;
  for (char c : text) {
    // The cast matters: isdigit is undefined for a negative char. Signs and spaces are refused
    // here too.
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : -1;
}

}  // namespace

std::string SRedisAddress::Text() const {
  if (m_unixSocket) return "unix://" + m_path;
  const bool literalV6 = m_host.find(':') != std::string::npos;
  const std::string host = literalV6 ? "[" + m_host + "]" : m_host;
  return "redis://" + host + ":" + std::to_string(m_port) + "/" + std::to_string(m_database);
}

std::string ParseRedisAddress(const std::string& url, SRedisAddress& address) {
  address = SRedisAddress();
  const std::string unixScheme = "unix://", redisScheme = "redis://";
  if (url.compare(0, unixScheme.size(), unixScheme) == 0) {
    address.m_unixSocket = true;
    address.m_path = url.substr(unixScheme.size());
    if (address.m_path.empty() || address.m_path[0] != '/') {
      return "a unix:// URL names an absolute socket path (unix:///path/to/socket)";
    }
    return std::string();
  }
  if (url.compare(0, redisScheme.size(), redisScheme) != 0) {
    return "a remote cache URL starts with redis:// or unix://";
  }
  std::string rest = url.substr(redisScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (authority.find('@') != std::string::npos) {
    return "a remote cache URL holds no user or password (give the password in "
           "VELMORA_REMOTE_PASSWORD or a password file)";
  }
  if (slash != std::string::npos) {
    const std::string database = rest.substr(slash + 1);
    if (!database.empty()) {
      const long number = ParseNumber(database, 1 << 20);
      if (number < 0) return "the database of a redis:// URL is a number (redis://host:port/0)";
      address.m_database = static_cast<int>(number);
    }
  }
  std::string host = authority;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return "a redis:// URL has an unclosed [ in its host";
    // For "[::1]:6380" close is 4, host[5] is the colon, the port starts at index 6 and the host
    // becomes "::1".
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return "a redis:// URL has text after its [host]";
      port = host.substr(close + 2);
      if (port.empty()) return "a redis:// URL has an empty port";
    }
    host = host.substr(1, close - 1);
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      if (port.empty()) return "a redis:// URL has an empty port";
    }
  }
  if (host.empty()) return "a redis:// URL names a host (redis://host[:port][/db])";
  if (!port.empty()) {
    const long number = ParseNumber(port, 65535);
    // ParseNumber gives -1 for bad text and 0 for "0"; neither is a usable port.
    if (number <= 0) return "the port of a redis:// URL is a number from 1 to 65535";
    address.m_port = static_cast<int>(number);
  }
  address.m_host = host;
  return std::string();
}

}  // namespace compiler
}  // namespace ondrel
