/*
 * Turns a cache name into a key, picks a server by that key and runs one command there. Lookups do
 * this on the calling thread; Upload only queues an entry, which Send later runs on the queue's
 * thread as a SET or as the release of a claim. CountDamaged and Send share the set of damaged
 * names, which decides whether a stored value is overwritten or kept.
 */
#include "remote/remote_tier.h"

#include <exception>

#include "remote/rendezvous.h"

namespace ondrel {
namespace compiler {

std::unique_ptr<CRemoteTier> CRemoteTier::Create(const kesh::fwk::SRemoteCacheSettings& settings,
                                                 std::string& error) {
  error.clear();
  if (settings.m_urls.empty()) {
    error = "no remote cache URL";
    return nullptr;
  }
  std::vector<SRedisAddress> addresses(settings.m_urls.size());
  for (std::size_t i = 0; i < settings.m_urls.size(); ++i) {
    error = ParseRedisAddress(settings.m_urls[i], addresses[i]);
    if (!error.empty()) return nullptr;
  }
  return std::unique_ptr<CRemoteTier>(new CRemoteTier(settings, addresses));
}

CRemoteTier::CRemoteTier(const kesh::fwk::SRemoteCacheSettings& settings,
                         const std::vector<SRedisAddress>& addresses)
    : m_settings(settings) {
  SRedisServerConfig config;
  config.m_password = settings.m_password;
  config.m_timeouts.m_connectMs = settings.m_connectTimeoutMs;
  config.m_timeouts.m_commandMs = settings.m_commandTimeoutMs;
  config.m_downTime = std::chrono::seconds(settings.m_downSeconds);
  for (const SRedisAddress& address : addresses) {
    m_servers.push_back(std::make_unique<CRedisServer>(address, config, m_counters));
    // Must stay in step with m_servers: PickServer returns an index into the names, and ServerOf
    // uses it on the servers.
    m_serverNames.push_back(m_servers.back()->GetName());
  }
  m_uploads = std::make_unique<CUploadQueue>(settings.m_uploadQueueLength,
                                             [this](const SUpload& upload) { Send(upload); });
  if (!settings.m_readOnly && settings.m_claimMilliseconds > 0) {
    m_claims = std::make_unique<CRedisCompileClaims>(
        *this, std::chrono::milliseconds(settings.m_claimMilliseconds));
  }
}

CRemoteTier::~CRemoteTier() {
  // A flush that ran out of time is not waited for twice.
  if (!m_flushTimedOut) Flush();
  // An upload still on its way when the flush time is up is cut off.
  for (const std::unique_ptr<CRedisServer>& server : m_servers) server->ShutDown();
  // The queue's destructor joins its thread, so the servers are shut down first to end an exchange
  // that thread may still be waiting in.
  m_uploads.reset();
}

std::string CRemoteTier::KeyOf(const std::string& name) { return "velmora:v1:" + name + ".bin"; }

CRedisServer& CRemoteTier::ServerOf(const std::string& key) {
  return *m_servers[PickServer(m_serverNames, key)];
}

std::vector<unsigned char> CRemoteTier::Lookup(const std::string& name) {
  std::vector<unsigned char> bytes;
  const std::string key = KeyOf(name);
  RedisReplyPtr reply = ServerOf(key).Command({"GET", key});
  // A missing key gives a nil reply, not a string, so bytes stays empty and counts as a miss, as
  // does a stored empty value. Hits are left to CountHit, since the caller finds out later whether
  // the bytes are usable.
  if (reply && reply->type == REDIS_REPLY_STRING) {
    bytes.assign(reply->str, reply->str + reply->len);
    m_counters.Add(&CRemoteCounters::m_bytesRead, bytes.size());
  }
  if (bytes.empty()) m_counters.Add(&CRemoteCounters::m_misses);
  return bytes;
}

void CRemoteTier::CountHit(const std::string&) { m_counters.Add(&CRemoteCounters::m_hits); }

void CRemoteTier::CountDamaged(const std::string& name) {
  m_counters.Add(&CRemoteCounters::m_damaged);
  std::lock_guard<std::mutex> lock(m_damagedMutex);
  m_damagedNames.insert(name);
}

void CRemoteTier::Upload(const std::string& name, const std::vector<unsigned char>& bytes) {
  if (m_settings.m_readOnly || bytes.empty() || bytes.size() > m_settings.m_maxUploadSize) return;
  // IsDown is asked first, so that bytes meant for a server known to be down are not copied for
  // the queue.
  if (ServerOf(KeyOf(name)).IsDown() || !m_uploads->Push(SUpload{name, bytes, std::string()})) {
    m_counters.Add(&CRemoteCounters::m_droppedUploads);
  }
}

bool CRemoteTier::Exists(const std::string& name) {
  const RedisReplyPtr reply = CommandFor(name, {"EXISTS", KeyOf(name)});
  return reply && reply->integer != 0;
}

// The server follows from the value's key even when args name another key, which puts a claim on
// the same server as its value.
RedisReplyPtr CRemoteTier::CommandFor(const std::string& name, const std::vector<SRedisArg>& args) {
  return ServerOf(KeyOf(name)).Command(args);
}

// The token must not be empty, or Send would take the entry for an upload with no bytes. Push's
// result can be ignored because a full queue still takes releases.
void CRemoteTier::QueueClaimRelease(const std::string& name, const std::string& token) {
  SUpload release;
  release.m_name = name;
  release.m_claimToken = token;
  m_uploads->Push(std::move(release));
}

void CRemoteTier::SendClaimRelease(const SUpload& release) {
  // Redis runs a script as one step, so no other client can change the claim between the GET and
  // the DEL; a claim that holds another token stays.
  static const char kReleaseScript[] =
      "if redis.call('GET', KEYS[1]) == ARGV[1] then "
      "return redis.call('DEL', KEYS[1]) else return 0 end";
  CommandFor(release.m_name, {"EVAL", kReleaseScript, "1",
                              CRedisCompileClaims::KeyOf(release.m_name), release.m_claimToken});
}

void CRemoteTier::Send(const SUpload& upload) {
  // The queue's Run catches nothing, and an exception that leaves a thread's function ends the
  // process.
  try {
    if (!upload.m_claimToken.empty()) {
      SendClaimRelease(upload);
      return;
    }
    bool overwrite;
    {
      std::lock_guard<std::mutex> lock(m_damagedMutex);
      overwrite = m_damagedNames.erase(upload.m_name) != 0;
    }
    const std::string key = KeyOf(upload.m_name);
    RedisReplyPtr reply = overwrite ? ServerOf(key).Command({"SET", key, upload.m_bytes})
                                    : ServerOf(key).Command({"SET", key, upload.m_bytes, "NX"});
    if (!reply) {
      m_counters.Add(&CRemoteCounters::m_droppedUploads);
    } else if (reply->type == REDIS_REPLY_STATUS) {  // OK; NX on a taken key gives nil
      m_counters.Add(&CRemoteCounters::m_uploads);
      m_counters.Add(&CRemoteCounters::m_bytesWritten, upload.m_bytes.size());
    }
  } catch (const std::exception&) {
    m_counters.Add(&CRemoteCounters::m_droppedUploads);  // no memory for the command
  }
}

bool CRemoteTier::Flush() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.m_flushMilliseconds);
  const std::size_t left = m_uploads->Flush(deadline);
  // If one upload is being sent and two are waiting at the deadline, left is 2 and the result is
  // false; the one being sent is not counted here but by Send.
  m_counters.Add(&CRemoteCounters::m_droppedUploads, left);
  m_flushTimedOut = m_uploads->IsSending();
  return left == 0 && !m_flushTimedOut;
}

std::vector<std::string> CRemoteTier::TakeWarnings() {
  std::vector<std::string> warnings;
  for (const std::unique_ptr<CRedisServer>& server : m_servers) {
    std::string warning = server->TakeWarning();
    if (!warning.empty()) warnings.push_back(std::move(warning));
  }
  return warnings;
}

}  // namespace compiler
}  // namespace ondrel
