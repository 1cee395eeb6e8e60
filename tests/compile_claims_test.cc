// Claims against duplicate compiles in a cache folder: the claims' lock
// files (one holder at a time, a killed holder's claim taken over, nothing
// left once released), the ends of a wait, the names and folders under which
// no claim is taken, the cleanup of stale lock files, and a request of the
// manager that finds its item claimed by another process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "support/fault_file_system.h"
#include "tracking/cache_folder_upkeep.h"
#include "tracking/folder_compile_claims.h"
#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::CClaimAbort;
using kesh::fwk::EClaimResult;
using kesh::fwk::EClaimWait;
using kesh::fwk::ICompileClaim;
using ondrel::compiler::CFolderCompileClaims;
using ondrel::compiler::DefaultFileSystem;
using testfiles::Write;

// Longer than any test waits for its outcome; a wait that wrongly lasts it
// out ends as a timeout, which the test then reports.
constexpr std::chrono::seconds kLongLife{20};

class FolderClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() / fs::unique_path("velmora-claims-%%%%-%%%%");
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    boost::system::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  fs::path ClaimFolder() const { return m_folder / ".velmora-claims"; }
  fs::path LockFile(const std::string& name) const { return ClaimFolder() / (name + ".lock"); }
  CFolderCompileClaims Claims(std::chrono::milliseconds life = kLongLife) {
    return CFolderCompileClaims(DefaultFileSystem(), m_folder.string(), life);
  }
  // The cache file the holder of name's claim stores.
  void StoreResult(const std::string& name) const {
    Write(m_folder / (name + ".bin"), {'r', 'e', 's', 'u', 'l', 't'});
  }

  // Forks a process that claims name and holds it until it is killed.
  pid_t StartHolder(const std::string& name) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      CFolderCompileClaims claims(DefaultFileSystem(), m_folder.string());
      std::unique_ptr<ICompileClaim> claim;
      const char result = claims.TryClaim(name, claim) == EClaimResult::eClaimed ? 'y' : 'n';
      (void)!::write(ready[1], &result, 1);
      ::pause();
      ::_exit(0);
    }
    char result = 0;
    EXPECT_EQ(::read(ready[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
  }
  static void Kill(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  fs::path m_folder;
};

TEST_F(FolderClaimsTest, ANameHasOneHolderAtATimeAndAReleaseLeavesNothing) {
  CFolderCompileClaims claims = Claims();
  std::unique_ptr<ICompileClaim> first, second, other;
  ASSERT_EQ(claims.TryClaim("item", first), EClaimResult::eClaimed);
  EXPECT_TRUE(fs::is_regular_file(LockFile("item")));
  EXPECT_EQ(claims.TryClaim("item", second), EClaimResult::eHeldElsewhere);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(claims.TryClaim("other", other), EClaimResult::eClaimed);

  first.reset();
  EXPECT_FALSE(fs::exists(LockFile("item")));
  EXPECT_EQ(claims.TryClaim("item", second), EClaimResult::eClaimed);
  second.reset();
  other.reset();
  EXPECT_FALSE(fs::exists(ClaimFolder()));  // the last release takes the folder along
}

TEST_F(FolderClaimsTest, AHoldKeepsTheFolderBetweenClaimsUntilItAndTheLastClaimGo) {
  CFolderCompileClaims claims = Claims();
  std::shared_ptr<const void> hold = claims.KeepFolder();
  std::unique_ptr<ICompileClaim> claim;
  ASSERT_EQ(claims.TryClaim("item", claim), EClaimResult::eClaimed);
  claim.reset();
  EXPECT_TRUE(fs::is_directory(ClaimFolder()));
  EXPECT_TRUE(fs::is_empty(ClaimFolder()));
  // Another process's cleanup may remove the empty folder meanwhile: the
  // next claim makes it again.
  fs::remove(ClaimFolder());
  ASSERT_EQ(claims.TryClaim("item", claim), EClaimResult::eClaimed);
  hold.reset();
  EXPECT_TRUE(fs::is_regular_file(LockFile("item")));  // the claim keeps it
  claim.reset();
  EXPECT_FALSE(fs::exists(ClaimFolder()));
}

TEST_F(FolderClaimsTest, AWaitEndsWithTheResultTheClaimsEndATimeoutOrAnAbort) {
  struct SCase {
    const char* m_what;
    std::chrono::milliseconds m_life;
    // What happens while the claim is waited for (on another thread).
    std::function<void(std::unique_ptr<ICompileClaim>&, CClaimAbort&)> m_meanwhile;
    EClaimWait m_expected;
  };
  const SCase cases[] = {
      {"the holder stores its result", kLongLife,
       [&](std::unique_ptr<ICompileClaim>&, CClaimAbort&) {
         StoreResult("the holder stores its result");
       },
       EClaimWait::eResultArrived},
      {"the holder stores its result and lets go", kLongLife,
       [&](std::unique_ptr<ICompileClaim>& claim, CClaimAbort&) {
         StoreResult("the holder stores its result and lets go");
         claim.reset();
       },
       EClaimWait::eResultArrived},
      {"the holder lets go without a result", kLongLife,
       [](std::unique_ptr<ICompileClaim>& claim, CClaimAbort&) { claim.reset(); },
       EClaimWait::eClaimEnded},
      {"the holder keeps it past the claim's life", std::chrono::milliseconds(30),
       [](std::unique_ptr<ICompileClaim>&, CClaimAbort&) {}, EClaimWait::eTimedOut},
      {"the request is aborted", kLongLife,
       [](std::unique_ptr<ICompileClaim>&, CClaimAbort& abort) { abort.Raise(); },
       EClaimWait::eAborted},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    CFolderCompileClaims claims = Claims(c.m_life);
    std::unique_ptr<ICompileClaim> held;
    ASSERT_EQ(claims.TryClaim(c.m_what, held), EClaimResult::eClaimed);
    CClaimAbort abort;
    std::thread meanwhile([&] { c.m_meanwhile(held, abort); });
    EXPECT_EQ(claims.WaitForResult(c.m_what, abort), c.m_expected);
    meanwhile.join();
  }
}

TEST_F(FolderClaimsTest, AKilledHoldersClaimEndsAndIsTakenOver) {
  CFolderCompileClaims claims = Claims();
  std::unique_ptr<ICompileClaim> claim;

  // Killed while another process waits for it.
  pid_t holder = StartHolder("waited");
  ASSERT_EQ(claims.TryClaim("waited", claim), EClaimResult::eHeldElsewhere);
  CClaimAbort abort;
  std::future<EClaimWait> waiter =
      std::async(std::launch::async, [&] { return claims.WaitForResult("waited", abort); });
  Kill(holder);
  EXPECT_EQ(waiter.get(), EClaimWait::eClaimEnded);
  EXPECT_EQ(claims.TryClaim("waited", claim), EClaimResult::eClaimed);
  claim.reset();

  // Killed before anyone came: its lock file stays and is claimed as it is.
  holder = StartHolder("left");
  Kill(holder);
  EXPECT_TRUE(fs::is_regular_file(LockFile("left")));
  EXPECT_EQ(claims.TryClaim("left", claim), EClaimResult::eClaimed);
  claim.reset();
  EXPECT_FALSE(fs::exists(LockFile("left")));
}

TEST_F(FolderClaimsTest, NoClaimIsTakenThroughWhatIsNotTheUsersOwnPlainLockFile) {
  const fs::path elsewhere = m_folder / "elsewhere";
  const fs::path target = m_folder / "target";
  struct SCase {
    const char* m_what;
    std::function<void()> m_plant;
  };
  const SCase cases[] = {
      {"a claims folder that is a link",
       [&] { fs::create_directory_symlink(elsewhere, ClaimFolder()); }},
      {"a claims folder others can read", [&] { ::mkdir(ClaimFolder().c_str(), 0755); }},
      {"a lock file that is a link",
       [&] {
         ::mkdir(ClaimFolder().c_str(), 0700);
         fs::create_symlink(target, LockFile("item"));
       }},
      {"a lock file that is a FIFO",
       [&] {
         ::mkdir(ClaimFolder().c_str(), 0700);
         ::mkfifo(LockFile("item").c_str(), 0600);
       }},
      {"a folder under the lock file's name",
       [&] {
         ::mkdir(ClaimFolder().c_str(), 0700);
         fs::create_directory(LockFile("item"));
       }},
      {"another user's lock file",
       [&] {
         ::mkdir(ClaimFolder().c_str(), 0700);
         Write(LockFile("item"), {});
         if (::geteuid() == 0) ::chown(LockFile("item").c_str(), 65534, 65534);
       }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    boost::system::error_code ignored;
    fs::remove_all(ClaimFolder(), ignored);
    fs::remove_all(elsewhere, ignored);
    fs::create_directory(elsewhere);
    Write(target, {'k', 'e', 'p', 't'});
    c.m_plant();
    if (std::string(c.m_what) == "another user's lock file" && ::geteuid() != 0) {
      continue;  // only root can give a file away
    }
    CFolderCompileClaims claims = Claims();
    std::unique_ptr<ICompileClaim> claim;
    EXPECT_EQ(claims.TryClaim("item", claim), EClaimResult::eUnavailable);
    EXPECT_EQ(claim, nullptr);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(testfiles::Read(target), (std::vector<char>{'k', 'e', 'p', 't'}));
  }

  // A cache folder in which nothing can be made.
  fs::remove_all(ClaimFolder());
  velmora_test::CFaultFileSystem readOnly;
  readOnly.SetReadOnly(true);
  CFolderCompileClaims claims(readOnly, m_folder.string());
  std::unique_ptr<ICompileClaim> claim;
  EXPECT_EQ(claims.TryClaim("item", claim), EClaimResult::eUnavailable);
  EXPECT_FALSE(fs::exists(ClaimFolder()));
}

TEST_F(FolderClaimsTest, ACleanupRemovesStaleLockFilesAndKeepsHeldOnes) {
  CFolderCompileClaims claims = Claims();
  std::unique_ptr<ICompileClaim> held;
  ASSERT_EQ(claims.TryClaim("held", held), EClaimResult::eClaimed);
  Kill(StartHolder("dead"));
  const fs::path target = m_folder / "target";
  Write(target, {'k'});
  fs::create_symlink(target, LockFile("link"));

  ondrel::compiler::CCacheFolderUpkeep upkeep(DefaultFileSystem(), m_folder.string());
  EXPECT_EQ(upkeep.Clear().m_removedLeftovers, 2u);
  EXPECT_TRUE(fs::exists(LockFile("held")));
  EXPECT_FALSE(fs::exists(LockFile("dead")));
  EXPECT_FALSE(fs::is_symlink(LockFile("link")));
  EXPECT_TRUE(fs::exists(target));  // the link went, not what it named
  std::unique_ptr<ICompileClaim> again;
  EXPECT_EQ(claims.TryClaim("held", again), EClaimResult::eHeldElsewhere);

  held.reset();
  EXPECT_EQ(upkeep.Clear().m_removedLeftovers, 0u);
  EXPECT_FALSE(fs::exists(ClaimFolder()));

  // A claims folder that is a link: nothing where it points goes.
  const fs::path elsewhere = m_folder / "elsewhere";
  fs::create_directory(elsewhere);
  Write(elsewhere / "precious.lock", {'p'});
  fs::create_directory_symlink(elsewhere, ClaimFolder());
  EXPECT_EQ(upkeep.Clear().m_removedLeftovers, 0u);
  EXPECT_TRUE(fs::exists(elsewhere / "precious.lock"));
}

// A request of the manager whose item another process has claimed.
class ClaimedRequestTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-claimed-%%%%-%%%%");
    m_folder = (m_root / "Velmora" / "binary").string();
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
    m_manager->SetCacheFolders(m_root.string().c_str(), {});
  }
  void TearDown() override {
    TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Compiles uid once and moves its cache file away (to the root, named
  // uid); returns the cache name.
  std::string CompileAndTakeAway(const std::string& uid = "a") {
    IBinarizationHandle* handle = Handle(uid);
    handle->Binarize(false, true);
    EXPECT_EQ(handle->GetBinarizationStatus(), kesh::fwk::eUpToDate);
    Drop(handle);
    m_manager->WaitForCacheWrites();  // the claim is let go once the file is written
    std::vector<fs::path> files = testfiles::Files(m_folder);
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return std::string();
    fs::rename(files[0], m_root / uid);
    return files[0].stem().string();
  }

  fs::path m_root;
  std::string m_folder;
};

TEST_F(ClaimedRequestTest, TheHoldersResultServesAndAHolderWithoutOneLeavesTheCompileHere) {
  struct SCase {
    const char* m_what;
    bool m_holderStores;
    Reason m_served;
  };
  const SCase cases[] = {
      {"the holder stores its result", true, Reason::eFromCache},
      {"the holder lets go without one", false, Reason::eFromCompilation},
  };
  const std::string name = CompileAndTakeAway();
  ASSERT_FALSE(name.empty());
  CFolderCompileClaims otherProcess(DefaultFileSystem(), m_folder);
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    const kesh::fwk::SBinaryCacheCounters before = m_manager->GetRunCounters();
    std::unique_ptr<ICompileClaim> claim;
    ASSERT_EQ(otherProcess.TryClaim(name, claim), EClaimResult::eClaimed);
    IBinarizationHandle* handle = Handle("a");
    handle->Binarize(false, false);
    PumpUntilStatus(handle, kesh::fwk::eCompiling);
    if (c.m_holderStores) {  // whole at once, as a save publishes it
      fs::copy_file(m_root / "a", m_root / "copy");
      fs::rename(m_root / "copy", fs::path(m_folder) / (name + ".bin"));
    }
    claim.reset();
    PumpUntilStatus(handle, kesh::fwk::eUpToDate);
    EXPECT_EQ(m_observer.m_set.back().second, c.m_served);
    const kesh::fwk::SBinaryCacheCounters after = m_manager->GetRunCounters();
    EXPECT_EQ(after.m_compiles - before.m_compiles, c.m_holderStores ? 0u : 1u);
    EXPECT_EQ(after.m_fromOtherCompiles - before.m_fromOtherCompiles, c.m_holderStores ? 1u : 0u);
    Drop(handle);
    PumpUntilIdle();
    m_manager->WaitForCacheWrites();
    EXPECT_TRUE(fs::exists(fs::path(m_folder) / (name + ".bin")));
    fs::remove(fs::path(m_folder) / (name + ".bin"));
  }
}

// One worker: a request queued behind another that waits for a claim.
class ClaimedRequestOneWorkerTest : public ClaimedRequestTest {
 protected:
  unsigned int WorkerCount() const override { return 1; }

  velmora_test::CFaultFileSystem m_counted;  // outlives the manager, which may use it
};

// Compiles queued one behind another claim in the claims folder without
// making and removing it for each; the last one's end removes it.
TEST_F(ClaimedRequestOneWorkerTest, TheClaimsFolderStaysWhileRequestsAreQueued) {
  m_manager->SetFileSystem(m_counted);
  m_manager->SetCacheFolders(m_root.string().c_str(), {});
  std::vector<IBinarizationHandle*> handles;
  for (const char* uid : {"b", "c", "d"}) {
    Add(Scale(uid, {"v"}));
    handles.push_back(Handle(uid));
  }
  for (IBinarizationHandle* handle : handles) handle->Binarize(false, false);
  PumpUntilIdle();
  for (IBinarizationHandle* handle : handles) {
    EXPECT_EQ(handle->GetBinarizationStatus(), kesh::fwk::eUpToDate);
    Drop(handle);
  }
  EXPECT_EQ(m_manager->GetRunCounters().m_compiles, 3u);
  EXPECT_EQ(m_counted.GetFolderRemovalCount(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(m_folder) / ".velmora-claims"));
}

TEST_F(ClaimedRequestOneWorkerTest, AResultStoredBeforeTheClaimWasGotServesWithoutACompile) {
  Add(Scale("b", {"v", "v"}));
  const std::string a = CompileAndTakeAway("a");
  const std::string b = CompileAndTakeAway("b");
  ASSERT_FALSE(a.empty() || b.empty());
  CFolderCompileClaims otherProcess(DefaultFileSystem(), m_folder);
  std::unique_ptr<ICompileClaim> claim;
  ASSERT_EQ(otherProcess.TryClaim(b, claim), EClaimResult::eClaimed);
  const std::uint64_t compiles = m_manager->GetRunCounters().m_compiles;

  IBinarizationHandle* waiting = Handle("b");
  waiting->Binarize(false, false);
  PumpUntilStatus(waiting, kesh::fwk::eCompiling);
  // a misses the cache and queues behind b; then another process stores a
  // (without a claim of a that this process could see) and lets b go.
  IBinarizationHandle* handle = Handle("a");
  handle->Binarize(false, false);
  EXPECT_EQ(handle->GetBinarizationStatus(), kesh::fwk::eQueued);
  fs::rename(m_root / "a", fs::path(m_folder) / (a + ".bin"));
  claim.reset();
  PumpUntilIdle();
  EXPECT_EQ(handle->GetBinarizationStatus(), kesh::fwk::eUpToDate);
  EXPECT_EQ(m_observer.m_set.back().second, Reason::eFromCache);
  EXPECT_EQ(m_manager->GetRunCounters().m_compiles, compiles + 1);  // b alone
}

TEST_F(ClaimedRequestTest, AWaitingRequestWhoseHandleGoesEndsAtOnce) {
  const std::string name = CompileAndTakeAway();
  ASSERT_FALSE(name.empty());
  CFolderCompileClaims otherProcess(DefaultFileSystem(), m_folder);
  std::unique_ptr<ICompileClaim> claim;
  ASSERT_EQ(otherProcess.TryClaim(name, claim), EClaimResult::eClaimed);
  const std::uint64_t compiles = m_manager->GetRunCounters().m_compiles;

  IBinarizationHandle* handle = Handle("a");
  handle->Binarize(false, false);
  PumpUntilStatus(handle, kesh::fwk::eCompiling);
  Drop(handle);
  // Far sooner than the claim's life (minutes): the abort ends the wait.
  PumpUntilIdle();
  EXPECT_EQ(m_manager->GetRunCounters().m_compiles, compiles);
  std::unique_ptr<ICompileClaim> again;
  EXPECT_EQ(otherProcess.TryClaim(name, again), EClaimResult::eHeldElsewhere);  // still its
}

}  // namespace
}  // namespace trackingtest
