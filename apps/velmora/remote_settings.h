#pragma once

// The settings of the remote cache tier (Redis), in one place: the
// options, the environment they fall back on, and what the host tells of
// the tier. The password comes from $VELMORA_REMOTE_PASSWORD or a file
// named by --remote-password-file, never from a URL, and is never printed.
// Main thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/remote_cache.h"

namespace CLI {
class App;
}  // namespace CLI

namespace kesh {
namespace fwk {
class IBinarizationManager;
}  // namespace fwk
}  // namespace kesh

namespace velmora {

struct SRemoteSettings {
  std::vector<std::string> m_urls;  // empty: $VELMORA_REMOTE (URLs split at spaces and commas)
  bool m_readOnly = false;
  std::string m_passwordFile;  // empty: $VELMORA_REMOTE_PASSWORD, else none
  std::uint32_t m_connectTimeoutMs = 200;
  std::uint32_t m_commandTimeoutMs = 2000;
  std::string m_maxUpload;              // a size; empty: 64M
  std::uint32_t m_claimLifeMs = 30000;  // 0: no claims against duplicate compiles

  // The plug-in's settings; throws CInputError for a password file that
  // cannot be read or a size that is none.
  kesh::fwk::SRemoteCacheSettings Resolve() const;
};

// --remote, --remote-read-only, --remote-password-file,
// --remote-connect-timeout, --remote-timeout, --remote-max-upload,
// --remote-claim-life.
void AddRemoteOptions(CLI::App& command, SRemoteSettings& settings);

struct SRemoteState {
  std::vector<std::string> m_servers;  // as configured; empty: no remote tier
  bool m_readOnly = false;
  std::vector<std::string> m_warnings;  // each server's failure, as shown
};

// Gives the manager its remote tier (none without a URL); throws
// CInputError when the plug-in refuses the settings.
SRemoteState ApplyRemoteSettings(kesh::fwk::IBinarizationManager& manager,
                                 const SRemoteSettings& settings);
// Waits for the queued uploads (at most the flush time), then prints on
// stderr, once each, the servers that failed since the last call.
void FinishRemoteRun(kesh::fwk::IBinarizationManager& manager, SRemoteState& state);

// "remote SERVERS: N hits, ..." for the summary; the counters' JSON form.
std::string RemoteCountersLine(const SRemoteState& state,
                               const kesh::fwk::SRemoteCacheCounters& counters);
nlohmann::json RemoteCountersJson(const kesh::fwk::SRemoteCacheCounters& counters);
nlohmann::json RemoteJson(const SRemoteState& state);

}  // namespace velmora
