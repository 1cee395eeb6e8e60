// The remote cache tier against a real Redis server of the test's own: the
// URL forms, key sharding, the upload queue, and failing open when the
// server refuses, stops answering, is full or drops the connection.

#include "remote/remote_tier.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "remote/redis_address.h"
#include "remote/rendezvous.h"
#include "remote/upload_queue.h"
#include "support/redis_test_server.h"
#include "support/test_deadline.h"

namespace ondrel {
namespace compiler {
namespace {

using velmora_test::CRedisTestServer;

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

kesh::fwk::SRemoteCacheSettings SettingsFor(const std::vector<std::string>& urls) {
  kesh::fwk::SRemoteCacheSettings settings;
  settings.m_urls = urls;
  settings.m_commandTimeoutMs = 300;
  return settings;
}

std::unique_ptr<CRemoteTier> MakeTier(const kesh::fwk::SRemoteCacheSettings& settings) {
  std::string error;
  std::unique_ptr<CRemoteTier> tier = CRemoteTier::Create(settings, error);
  EXPECT_TRUE(tier) << error;
  return tier;
}

TEST(RedisAddressTest, ParsesEveryFormAndRefusesAPasswordInTheUrl) {
  struct SCase {
    const char* m_url;
    const char* m_text;  // canonical form; null: refused
  } cases[] = {
      {"redis://cache.studio", "redis://cache.studio:6379/0"},
      {"redis://cache.studio:7000", "redis://cache.studio:7000/0"},
      {"redis://cache.studio:7000/3", "redis://cache.studio:7000/3"},
      {"redis://cache.studio/", "redis://cache.studio:6379/0"},
      {"redis://[::1]:7000/1", "redis://[::1]:7000/1"},
      {"unix:///run/redis/redis.sock", "unix:///run/redis/redis.sock"},
      {"redis://:s3cret@cache.studio", nullptr},
      {"redis://user:s3cret@cache.studio:6379", nullptr},
      {"redis://cache.studio:0", nullptr},
      {"redis://cache.studio:65536", nullptr},
      {"redis://cache.studio:", nullptr},
      {"redis://cache.studio/db", nullptr},
      {"redis://", nullptr},
      {"redis://[::1", nullptr},
      {"unix://relative.sock", nullptr},
      {"http://cache.studio", nullptr},
  };
  for (const SCase& c : cases) {
    SRedisAddress address;
    const std::string error = ParseRedisAddress(c.m_url, address);
    if (c.m_text != nullptr) {
      EXPECT_EQ(error, "") << c.m_url;
      EXPECT_EQ(address.Text(), c.m_text) << c.m_url;
    } else {
      EXPECT_NE(error, "") << c.m_url;
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
  }
}

TEST(RendezvousTest, EveryKeyHasOneServerAndRemovingOneMovesOnlyItsKeys) {
  const std::vector<std::string> three = {"redis://a:6379/0", "redis://b:6379/0",
                                          "redis://c:6379/0"};
  const std::vector<std::string> two = {three[0], three[2]};
  std::vector<int> perServer(3, 0);
  for (int i = 0; i < 300; ++i) {
    const std::string key = "velmora:v1:item" + std::to_string(i) + ".bin";
    const std::size_t picked = PickServer(three, key);
    ++perServer[picked];
    const std::string& kept = two[PickServer(two, key)];
    if (picked != 1) {
      EXPECT_EQ(kept, three[picked]) << key;
    }
  }
  for (int count : perServer) EXPECT_GT(count, 50);
}

TEST(UploadQueueTest, AFullQueueRefusesAndAFlushGivesUpAtItsDeadline) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::string> sent;
  CUploadQueue queue(2, [&](const SUpload& upload) {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
    sent.push_back(upload.m_name);
  });
  ASSERT_TRUE(queue.Push(SUpload{"first", Bytes("1"), ""}));
  // The first is taken by the thread (held in the sender) once it sends.
  ASSERT_TRUE(velmora_test::WaitUntil([&] { return queue.IsSending(); }, "the first upload sent"));
  EXPECT_TRUE(queue.Push(SUpload{"second", Bytes("2"), ""}));
  EXPECT_TRUE(queue.Push(SUpload{"third", Bytes("3"), ""}));
  EXPECT_FALSE(queue.Push(SUpload{"fourth", Bytes("4"), ""}));
  EXPECT_EQ(queue.Flush(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)), 2u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_EQ(queue.Flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0u);
  EXPECT_EQ(sent, std::vector<std::string>{"first"});
}

class RemoteTierTest : public ::testing::Test {
 protected:
  CRedisTestServer m_server;
};

TEST_F(RemoteTierTest, AnUploadIsFoundUnderItsKeyAndKeptAgainstLaterOnesUnlessFoundDamaged) {
  std::unique_ptr<CRemoteTier> tier = MakeTier(SettingsFor({m_server.UnixUrl()}));
  EXPECT_TRUE(tier->Lookup("ITEM_a").empty());
  tier->Upload("ITEM_a", Bytes("first value"));
  ASSERT_TRUE(tier->Flush());
  EXPECT_EQ(m_server.Command({"GET", "velmora:v1:ITEM_a.bin"}), "first value");
  EXPECT_EQ(tier->Lookup("ITEM_a"), Bytes("first value"));

  tier->Upload("ITEM_a", Bytes("second value"));  // another process's, say: NX keeps the first
  ASSERT_TRUE(tier->Flush());
  EXPECT_EQ(m_server.Command({"GET", "velmora:v1:ITEM_a.bin"}), "first value");
  tier->CountDamaged("ITEM_a");
  tier->Upload("ITEM_a", Bytes("mended value"));
  ASSERT_TRUE(tier->Flush());
  EXPECT_EQ(m_server.Command({"GET", "velmora:v1:ITEM_a.bin"}), "mended value");

  const kesh::fwk::SRemoteCacheCounters counters = tier->GetCounters();
  EXPECT_EQ(counters.m_misses, 1u);
  EXPECT_EQ(counters.m_uploads, 2u);
  EXPECT_EQ(counters.m_damaged, 1u);
  EXPECT_EQ(counters.m_errors + counters.m_timeouts, 0u);
  EXPECT_TRUE(tier->TakeWarnings().empty());
}

TEST_F(RemoteTierTest, AReadOnlyTierAndValuesOverTheLimitUploadNothing) {
  kesh::fwk::SRemoteCacheSettings settings = SettingsFor({m_server.UnixUrl()});
  settings.m_maxUploadSize = 8;
  std::unique_ptr<CRemoteTier> limited = MakeTier(settings);
  limited->Upload("ITEM_small", Bytes("8 bytes!"));
  limited->Upload("ITEM_large", Bytes("nine byte"));
  ASSERT_TRUE(limited->Flush());
  settings.m_readOnly = true;
  std::unique_ptr<CRemoteTier> readOnly = MakeTier(settings);
  readOnly->Upload("ITEM_read_only", Bytes("x"));
  ASSERT_TRUE(readOnly->Flush());
  EXPECT_EQ(m_server.Keys("*"), std::vector<std::string>{"velmora:v1:ITEM_small.bin"});
}

TEST_F(RemoteTierTest, TwoServersShareTheKeysAndEachKeyIsFoundOnItsOwn) {
  CRedisTestServer second;
  std::unique_ptr<CRemoteTier> tier = MakeTier(SettingsFor({m_server.UnixUrl(), second.UnixUrl()}));
  for (int i = 0; i < 40; ++i) tier->Upload("ITEM_" + std::to_string(i), Bytes("v"));
  ASSERT_TRUE(tier->Flush());
  const std::size_t first = m_server.Keys("*").size(), other = second.Keys("*").size();
  EXPECT_EQ(first + other, 40u);
  EXPECT_GT(first, 5u);
  EXPECT_GT(other, 5u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(tier->Lookup("ITEM_" + std::to_string(i)), Bytes("v"));
}

TEST_F(RemoteTierTest, TcpWithADatabaseAndAPasswordReachTheirDatabase) {
  CRedisTestServer guarded({"--requirepass", "pa55-word"}, true);
  kesh::fwk::SRemoteCacheSettings settings = SettingsFor({guarded.TcpUrl(2)});
  settings.m_password = "pa55-word";
  std::unique_ptr<CRemoteTier> tier = MakeTier(settings);
  tier->Upload("ITEM_db", Bytes("in two"));
  ASSERT_TRUE(tier->Flush());
  EXPECT_EQ(guarded.Keys("*").size(), 0u);  // database 0
  EXPECT_EQ(guarded.Command({"SELECT", "2"}), "OK");
  EXPECT_EQ(guarded.Keys("*"), std::vector<std::string>{"velmora:v1:ITEM_db.bin"});
  EXPECT_EQ(tier->Lookup("ITEM_db"), Bytes("in two"));

  settings.m_password = "wrong-word";
  std::unique_ptr<CRemoteTier> refused = MakeTier(settings);
  EXPECT_TRUE(refused->Lookup("ITEM_db").empty());
  const std::vector<std::string> warnings = refused->TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("wrong-word"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find("pa55-word"), std::string::npos) << warnings[0];
}

TEST_F(RemoteTierTest, AServerThatIsNotThereIsCountedOnceAndLeftAlone) {
  const std::string url = m_server.UnixUrl();
  m_server.Stop();
  std::unique_ptr<CRemoteTier> tier = MakeTier(SettingsFor({url}));
  EXPECT_TRUE(tier->Lookup("ITEM_a").empty());
  EXPECT_TRUE(tier->Lookup("ITEM_b").empty());
  tier->Upload("ITEM_a", Bytes("v"));
  EXPECT_TRUE(tier->Flush());
  const kesh::fwk::SRemoteCacheCounters counters = tier->GetCounters();
  EXPECT_EQ(counters.m_errors, 1u);
  EXPECT_EQ(counters.m_misses, 2u);
  EXPECT_EQ(counters.m_droppedUploads, 1u);
  const std::vector<std::string> warnings = tier->TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], url + ": connection refused");
  EXPECT_TRUE(tier->TakeWarnings().empty());  // once per run
}

TEST_F(RemoteTierTest, AStoppedServerTimesOutOnceAndIsLeftAloneUntilItsTimeIsUp) {
  kesh::fwk::SRemoteCacheSettings settings = SettingsFor({m_server.UnixUrl()});
  settings.m_commandTimeoutMs = 100;
  settings.m_downSeconds = 0;  // asked again at once, for the second half
  std::unique_ptr<CRemoteTier> tier = MakeTier(settings);
  tier->Upload("ITEM_a", Bytes("v"));
  ASSERT_TRUE(tier->Flush());
  m_server.Pause(true);
  EXPECT_TRUE(tier->Lookup("ITEM_a").empty());
  m_server.Pause(false);
  EXPECT_EQ(tier->GetCounters().m_timeouts, 1u);
  const std::vector<std::string> warnings = tier->TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("timed out"), std::string::npos) << warnings[0];
  EXPECT_EQ(tier->Lookup("ITEM_a"), Bytes("v"));  // back once the server is
}

TEST_F(RemoteTierTest, AFullServerDropsTheUploadAndSaysSo) {
  EXPECT_EQ(m_server.Command({"CONFIG", "SET", "maxmemory-policy", "noeviction"}), "OK");
  EXPECT_EQ(m_server.Command({"CONFIG", "SET", "maxmemory", "1"}), "OK");
  std::unique_ptr<CRemoteTier> tier = MakeTier(SettingsFor({m_server.UnixUrl()}));
  tier->Upload("ITEM_a", Bytes("v"));
  tier->Flush();
  const kesh::fwk::SRemoteCacheCounters counters = tier->GetCounters();
  EXPECT_EQ(counters.m_uploads, 0u);
  EXPECT_EQ(counters.m_droppedUploads, 1u);
  EXPECT_EQ(counters.m_errors, 1u);
  const std::vector<std::string> warnings = tier->TakeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("OOM"), std::string::npos) << warnings[0];
}

TEST_F(RemoteTierTest, AConnectionTheServerDroppedIsMadeAgainWithoutASignalEndingTheProcess) {
  std::unique_ptr<CRemoteTier> tier = MakeTier(SettingsFor({m_server.UnixUrl()}));
  tier->Upload("ITEM_a", Bytes("v"));
  ASSERT_TRUE(tier->Flush());
  EXPECT_EQ(tier->Lookup("ITEM_a"), Bytes("v"));
  // As a server with `timeout 1` does to idle clients: both of the tier's
  // connections (this thread's and the upload thread's) go.
  EXPECT_EQ(m_server.Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}), "2");
  // Writing a large value to the closed socket raises SIGPIPE.
  tier->Upload("ITEM_large", std::vector<unsigned char>(std::size_t{4} << 20, 'x'));
  ASSERT_TRUE(tier->Flush());
  EXPECT_EQ(tier->Lookup("ITEM_a"), Bytes("v"));
  const kesh::fwk::SRemoteCacheCounters counters = tier->GetCounters();
  EXPECT_EQ(counters.m_uploads, 2u);
  EXPECT_EQ(counters.m_errors + counters.m_timeouts, 0u);
}

}  // namespace
}  // namespace compiler
}  // namespace ondrel
