/*
 * Carries the remote cache options from the command line to the manager and reports what the tier
 * did. AddRemoteOptions binds the options to an SRemoteSettings, and ApplyRemoteSettings resolves
 * it, hands the result to the manager and returns an SRemoteState. That state then goes to
 * FinishRemoteRun, which adds the warnings, so it should run before RemoteJson is asked for them.
 * An empty m_servers in the state marks a run without the tier.
 */
#include "velmora/remote_settings.h"

#include <CLI/CLI.hpp>
#include <boost/algorithm/string/join.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/binarization_manager.h"
#include "velmora/command_error.h"
#include "velmora/size_text.h"
#include "velmora/terminal_text.h"

namespace velmora {

namespace {

// The first line of the file, without its line end; the file may hold
// nothing else.
std::string ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CInputError("cannot read the remote password file " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw CInputError("cannot read the remote password file " + path);
  // Cutting at the first of either character handles both line end styles: "abc\r\n" and "abc\n"
  // both give "abc".
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  // Tested after the cut, so a file that starts with a blank line is refused even if text follows.
  if (text.empty()) throw CInputError("the remote password file " + path + " is empty");
  return text;
}

std::string Count(std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

}  // namespace

kesh::fwk::SRemoteCacheSettings SRemoteSettings::Resolve() const {
  kesh::fwk::SRemoteCacheSettings resolved;
  resolved.m_urls = m_urls;
  resolved.m_readOnly = m_readOnly;
  // A named file wins over the environment, and a failure to read it throws instead of falling
  // back on the variable. With neither, m_password keeps its default.
  if (!m_passwordFile.empty()) {
    resolved.m_password = ReadPasswordFile(m_passwordFile);
  } else if (const char* password = std::getenv("VELMORA_REMOTE_PASSWORD")) {
    resolved.m_password = password;
  }
  resolved.m_connectTimeoutMs = m_connectTimeoutMs;
  resolved.m_commandTimeoutMs = m_commandTimeoutMs;
  resolved.m_claimMilliseconds = m_claimLifeMs;
  // Without the option, the limit that SRemoteCacheSettings starts with stays in force.
  if (!m_maxUpload.empty())
    resolved.m_maxUploadSize = ParseByteSize(m_maxUpload, "--remote-max-upload");
  return resolved;
}

// The options write into settings by reference, so settings must live until the command line has
// been parsed.
void AddRemoteOptions(CLI::App& command, SRemoteSettings& settings) {
  // allow_extra_args(false) makes each --remote take one value; otherwise a vector option would
  // also take the words after it, such as a command's positional arguments.
  command
      .add_option("--remote", settings.m_urls,
                  "A Redis server of the team cache, redis://host[:port][/db] or "
                  "unix:///path (repeatable: keys are shared out; default: $VELMORA_REMOTE)")
      ->allow_extra_args(false);
  command.add_flag("--remote-read-only", settings.m_readOnly,
                   "Only read the team cache; never upload to it");
  command.add_option("--remote-password-file", settings.m_passwordFile,
                     "A file whose first line is the servers' password (default: "
                     "$VELMORA_REMOTE_PASSWORD)");
  // capture_default_str shows the member's present value in the help, so settings must still hold
  // its defaults when this runs.
  command
      .add_option("--remote-connect-timeout", settings.m_connectTimeoutMs,
                  "Milliseconds to wait for a connection to a server")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  command
      .add_option("--remote-timeout", settings.m_commandTimeoutMs,
                  "Milliseconds to wait for each command to a server")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  // Unlike the two timeouts this has no PositiveNumber check, because 0 is a valid choice here.
  command
      .add_option("--remote-claim-life", settings.m_claimLifeMs,
                  "Milliseconds a claim against duplicate compiles lives unless renewed, and "
                  "the longest wait for another process's compile; 0 for no claims")
      ->capture_default_str();
  command.add_option("--remote-max-upload", settings.m_maxUpload,
                     "Larger cache files are not uploaded, e.g. 64M (default: 64M)");
}

SRemoteState ApplyRemoteSettings(kesh::fwk::IBinarizationManager& manager,
                                 const SRemoteSettings& settings) {
  SRemoteState state;
  // Resolved before the test for URLs, so a bad password file or size is reported even when no
  // server is configured.
  const kesh::fwk::SRemoteCacheSettings resolved = settings.Resolve();
  if (resolved.m_urls.empty()) return state;
  // The remote tier is a separate interface that a manager may lack; the cast then gives null.
  // Asking for servers without it is an error, so that the user does not believe a team cache is
  // in use.
  auto* admin = dynamic_cast<kesh::fwk::IRemoteCacheAdmin*>(&manager);
  if (admin == nullptr) throw CInputError("the plug-in has no remote cache");
  const std::string error = admin->SetRemoteCache(resolved);
  // An empty text means the settings were accepted; the state names the servers only after that.
  if (!error.empty()) throw CInputError("--remote: " + error);
  state.m_servers = resolved.m_urls;
  state.m_readOnly = resolved.m_readOnly;
  return state;
}

void FinishRemoteRun(kesh::fwk::IBinarizationManager& manager, SRemoteState& state) {
  auto* admin = dynamic_cast<kesh::fwk::IRemoteCacheAdmin*>(&manager);
  if (admin == nullptr || state.m_servers.empty()) return;
  // The flush comes first, so that failures of the last uploads are among the warnings taken next.
  admin->FlushRemoteUploads();
  for (const std::string& warning : admin->TakeRemoteWarnings()) {
    std::fprintf(stderr, "velmora: warning: remote cache %s; the run went on without that server\n",
                 TerminalText(warning, kMessageLimit).c_str());
    // The state keeps the text as received, for RemoteJson; the TerminalText form is for stderr
    // only. Warnings add up over repeated calls.
    state.m_warnings.push_back(warning);
  }
}

std::string RemoteCountersLine(const SRemoteState& state,
                               const kesh::fwk::SRemoteCacheCounters& c) {
  // The nouns do not change with the number: one hit reads "1 hits".
  return "remote " + boost::algorithm::join(state.m_servers, " ") + ": " + Count(c.m_hits, "hits") +
         ", " + Count(c.m_misses, "misses") + ", " + Count(c.m_uploads, "uploads") + ", " +
         Count(c.m_droppedUploads, "dropped uploads") + ", " + Count(c.m_errors, "errors") + ", " +
         Count(c.m_timeouts, "timeouts") + ", " + Count(c.m_damaged, "damaged") + ", " +
         ByteSizeText(c.m_bytesRead) + " read, " + ByteSizeText(c.m_bytesWritten) + " written";
}

nlohmann::json RemoteCountersJson(const kesh::fwk::SRemoteCacheCounters& c) {
  // Byte counts stay plain numbers here, while the text line passes them through ByteSizeText.
  return {{"hits", c.m_hits},
          {"misses", c.m_misses},
          {"uploads", c.m_uploads},
          {"dropped_uploads", c.m_droppedUploads},
          {"errors", c.m_errors},
          {"timeouts", c.m_timeouts},
          {"damaged", c.m_damaged},
          {"bytes_read", c.m_bytesRead},
          {"bytes_written", c.m_bytesWritten}};
}

nlohmann::json RemoteJson(const SRemoteState& state) {
  return {{"servers", state.m_servers},
          {"read_only", state.m_readOnly},
          {"warnings", state.m_warnings}};
}

}  // namespace velmora
