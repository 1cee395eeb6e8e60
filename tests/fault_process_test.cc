// Faults across processes, with the velmora command on a generated library:
// two processes binarizing into one cache at once, a process killed in the
// middle of its saves, a process interrupted with Ctrl-C, a full disk (a
// file size limit that makes writes fail), limits on file size and
// descriptors, and too little address space for every worker's stack. After
// each, a run of the command must succeed with every item, and every cache
// file left must serve its item whole.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace velmora_test {
namespace {

namespace fs = boost::filesystem;

constexpr int kCompounds = 150;

class ProcessFaultTest : public CAppTest {
 protected:
  void SetUp() override {
    CAppTest::SetUp();
    m_library = Path("generated.json");
    Generate(m_library, kCompounds);
  }

  std::string Binarize(const std::string& extra = "") const {
    return "binarize '" + m_library + "'" + CacheArgs() + " -j 2" + extra;
  }
  // Generates a library of `compounds` at `path`.
  static void Generate(const std::string& path, int compounds) {
    ASSERT_TRUE(GenerateLibrary(path, compounds, 40, 7));
  }

  // Starts `velmora ARGS` in the background with its output in files.
  pid_t Start(const std::string& args, const std::string& tag) const {
    return Shell("exec '" + std::string(VELMORA_CLI_PATH) + "' " + args + " --json >'" +
                 Path(tag + ".out") + "' 2>'" + Path(tag + ".err") + "' </dev/null");
  }
  // Runs `velmora ARGS` after the shell commands `limits` and returns its
  // exit status (128 + N for a signal N). The report goes through a pipe, so
  // that a file size limit bounds only the files the command itself writes;
  // the redirections come before the limits, which a descriptor limit would
  // refuse them.
  int RunLimited(const std::string& args, const std::string& tag, const std::string& limits) const {
    const pid_t child =
        Shell("((exec 2>'" + Path(tag + ".err") + "' </dev/null; " + limits + " exec '" +
              std::string(VELMORA_CLI_PATH) + "' " + args + " --json); echo $? >'" +
              Path(tag + ".status") + "') | cat >'" + Path(tag + ".out") + "'");
    if (Wait(child) != 0) return -1;
    return std::atoi(ReadText(Path(tag + ".status")).c_str());
  }
  // The command gets only the standard descriptors, so that a descriptor
  // limit means the same under any test runner.
  static pid_t Shell(const std::string& command) {
    const pid_t child = fork();
    if (child == 0) {
      closefrom(3);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }
  static int Wait(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  nlohmann::json Report(const std::string& tag) const {
    try {
      return nlohmann::json::parse(ReadText(Path(tag + ".out")));
    } catch (const nlohmann::json::exception&) {
      ADD_FAILURE() << tag << ": not JSON\n" << ReadText(Path(tag + ".err"));
      return nlohmann::json();
    }
  }

  // Blocks until `count` files have been created in (or moved into) the
  // cache folder since `watch` was set up on it.
  static void WaitForCacheEvents(int watch, int count) {
    int events = 0;
    alignas(inotify_event) char buffer[4096];
    while (events < count) {
      const ssize_t n = read(watch, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      for (char* at = buffer; at < buffer + n;
           at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++events;
    }
  }
  int WatchCacheFolder() const {
    fs::create_directories(CacheFolder());
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, CacheFolder().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    return watch;
  }

  // Whether the cache folder's file system makes unnamed files, which a
  // killed save leaves nothing of.
  bool MakesUnnamedFiles() const {
    const int fd = open(CacheFolder().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  // Cache files by kind: whole names, and private files a killed save left.
  std::vector<std::string> Whole() const {
    std::vector<std::string> whole;
    for (const std::string& name : CacheFiles()) {
      if (fs::path(name).extension() == ".bin") whole.push_back(name);
    }
    return whole;
  }

  // A final run: every item up to date, and at least `cached` from the cache.
  void ExpectACleanRun(std::size_t cached) const {
    const nlohmann::json document = VelmoraJson(Binarize());
    ASSERT_EQ(document["summary"]["total"], kCompounds);
    EXPECT_EQ(document["summary"]["failed"], 0);
    EXPECT_GE(document["summary"]["from_cache"].get<std::size_t>(), cached);
    EXPECT_EQ(Whole().size(), static_cast<std::size_t>(kCompounds));
  }

  std::string m_library;
};

TEST_F(ProcessFaultTest, TwoProcessesBinarizingIntoOneCacheAtOnce) {
  const pid_t first = Start(Binarize(), "first");
  const pid_t second = Start(Binarize(), "second");
  EXPECT_EQ(Wait(first), 0) << ReadText(Path("first.err"));
  EXPECT_EQ(Wait(second), 0) << ReadText(Path("second.err"));
  for (const char* tag : {"first", "second"}) {
    const nlohmann::json document = Report(tag);
    EXPECT_EQ(document["summary"]["total"], kCompounds) << tag;
    EXPECT_EQ(document["summary"]["failed"], 0) << tag;
  }
  EXPECT_EQ(CacheFiles().size(), static_cast<std::size_t>(kCompounds));  // nothing else left
  ExpectACleanRun(kCompounds);
}

TEST_F(ProcessFaultTest, AProcessKilledInTheMiddleOfItsSaves) {
  const int watch = WatchCacheFolder();
  const pid_t child = Start(Binarize(), "killed");
  // Block until the cache folder has seen a few files appear, then kill.
  WaitForCacheEvents(watch, 12);
  kill(child, SIGKILL);
  EXPECT_EQ(Wait(child), 128 + SIGKILL);
  close(watch);

  const std::size_t whole = Whole().size();
  ASSERT_GT(whole, 0u);
  ASSERT_LT(whole, static_cast<std::size_t>(kCompounds)) << "the run ended before the kill";
  // The lock files of the killed run's claims stay in their own folder.
  std::vector<std::string> left = CacheFiles();
  left.erase(std::remove(left.begin(), left.end(), ".velmora-claims"), left.end());
  if (MakesUnnamedFiles()) {
    EXPECT_EQ(left.size(), whole) << "the killed save left a file behind";
  }
  ExpectACleanRun(whole);  // every whole file served its item
  // A cleanup removes the lock files that the killed run's claims left.
  Velmora("cache prune" + CacheArgs());
  EXPECT_FALSE(fs::exists(CacheFolder() + "/.velmora-claims"));
}

// Four processes binarize one generated library into one cache folder at
// once: each item is compiled by one of them, and the others wait for its
// file and serve it, so that the compiles add up to the library.
TEST_F(ProcessFaultTest, FourProcessesOnOneCacheFolderCompileEachItemOnce) {
  constexpr int kSharedCompounds = 2000;
  const std::string library = Path("shared.json");
  Generate(library, kSharedCompounds);
  const std::vector<std::string> tags = {"p1", "p2", "p3", "p4"};
  std::vector<pid_t> children;
  for (const std::string& tag : tags) {
    children.push_back(Start("binarize '" + library + "'" + CacheArgs() + " -j 3", tag));
  }
  std::uint64_t compiles = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(tags[i]);
    EXPECT_EQ(Wait(children[i]), 0) << ReadText(Path(tags[i] + ".err"));
    const nlohmann::json document = Report(tags[i]);
    const nlohmann::json& counters = document["cache"]["counters"];
    EXPECT_EQ(document["summary"]["total"], kSharedCompounds);
    EXPECT_EQ(document["summary"]["failed"], 0);
    EXPECT_EQ(document["summary"]["compiled"], counters["compiles"]);
    EXPECT_EQ(counters["compiles"].get<std::uint64_t>() +
                  counters["from_other_compiles"].get<std::uint64_t>() +
                  counters["hits"].get<std::uint64_t>(),
              static_cast<std::uint64_t>(kSharedCompounds));
    compiles += counters["compiles"].get<std::uint64_t>();
  }
  EXPECT_EQ(compiles, static_cast<std::uint64_t>(kSharedCompounds));
  EXPECT_EQ(Whole().size(), static_cast<std::size_t>(kSharedCompounds));
  EXPECT_FALSE(fs::exists(CacheFolder() + "/.velmora-claims"));  // every claim let go
}

// A process that holds an item's claim is killed while another waits for
// its result: the kernel lets the lock go, and the waiter compiles the item
// itself instead of waiting out the claim's life (minutes).
TEST_F(ProcessFaultTest, AKilledClaimHoldersItemIsCompiledByTheProcessWaitingForIt) {
  const nlohmann::json probe =
      VelmoraJson("binarize '" + m_library + "' Compound7 --cache-root '" + Path("probe") + "'");
  ASSERT_EQ(probe["items"].size(), 1u);
  const std::string name =
      "COMPOUND_Compound7_Linux64__vm_" + probe["items"][0]["stamp"].get<std::string>();
  const std::string claims = CacheFolder() + "/.velmora-claims";
  const std::string lockName = name + ".lock";
  fs::create_directories(CacheFolder());

  // The holder claims the item as a compiling process does, and is killed
  // while it holds it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    mkdir(claims.c_str(), 0700);
    const int fd = open((claims + "/" + lockName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    const char done = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &done, 1);
    pause();
    _exit(0);
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  ASSERT_EQ(done, 'y');
  close(ready[0]);
  close(ready[1]);

  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, claims.c_str(), IN_OPEN), 0);
  const pid_t waiter = Start("binarize '" + m_library + "' Compound7" + CacheArgs(), "waiter");
  // Its claim and its first look at the claim open the lock file: it waits.
  for (int opens = 0; opens < 2;) {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(watch, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0 && lockName == event->name) ++opens;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  // Done in far less than the claim's life.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(waiter, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    FAIL() << "the waiter outwaited its killed holder";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(Path("waiter.err"));
  const nlohmann::json document = Report("waiter");
  EXPECT_EQ(document["summary"]["compiled"], 1);
  EXPECT_EQ(document["cache"]["counters"]["compiles"], 1);
  EXPECT_EQ(Whole(), std::vector<std::string>{name + ".bin"});
  EXPECT_FALSE(fs::exists(claims));  // the dead holder's lock file went with the claim
}

// The first Ctrl-C of a long run stops it at once: no further requests, the
// queued compiles aborted, the running ones told to abort. The summary says
// how many items were left, and what was saved is whole.
TEST_F(ProcessFaultTest, AFirstInterruptStopsALongRunAtOnce) {
  constexpr int kLongRunCompounds = 4000;  // several seconds of compiles on two workers
  const std::string library = Path("long.json");
  Generate(library, kLongRunCompounds);
  const int watch = WatchCacheFolder();
  const pid_t child = Start("binarize '" + library + "'" + CacheArgs() + " -j 2", "interrupted");
  WaitForCacheEvents(watch, 12);
  close(watch);
  kill(child, SIGINT);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(child), 130) << ReadText(Path("interrupted.err"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(seconds, 2.0) << "the first interrupt did not stop the run";

  const nlohmann::json document = Report("interrupted");
  EXPECT_EQ(document["interrupted"], true);
  // The document lists the items that were asked for: none after the interrupt.
  EXPECT_LT(document["items"].size(), kLongRunCompounds / 2u) << "requests went on";
  const std::size_t left = document["summary"]["left"].get<std::size_t>();
  EXPECT_GT(left, kLongRunCompounds / 2u) << "the run went on after the interrupt";
  const std::set<std::string> compiled = ItemsFrom(document, "compilation");
  EXPECT_EQ(compiled.size() + left, static_cast<std::size_t>(kLongRunCompounds));

  // Every file saved before the interrupt is whole: a run of those items
  // serves each of them from the cache.
  EXPECT_EQ(CacheFiles(), Whole()) << "an interrupted save left a file behind";
  std::string names;
  for (const std::string& name : compiled) names += " '" + name + "'";
  const nlohmann::json rerun =
      VelmoraJson("binarize '" + library + "'" + CacheArgs() + " -j 2" + names);
  EXPECT_EQ(rerun["summary"]["from_cache"].get<std::size_t>(), compiled.size());
  EXPECT_EQ(rerun["summary"]["failed"], 0);
}

// A file size limit makes the larger writes fail (EFBIG, since SIGXFSZ is
// ignored) while the smaller ones succeed: a full disk as the command sees
// it. The cache's own full-disk cases run through the fault-injecting file
// system (fault_cache_test).
TEST_F(ProcessFaultTest, AFullDiskLosesNothing) {
  const int status = RunLimited(Binarize(), "full", "trap '' XFSZ; ulimit -f 2;");
  const nlohmann::json document = Report("full");
  const std::size_t whole = Whole().size();
  // Some files fitted and some did not; a failed save leaves nothing.
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, static_cast<std::size_t>(kCompounds));
  EXPECT_EQ(CacheFiles().size(), whole);
  EXPECT_EQ(status, 0) << ReadText(Path("full.err"));
  EXPECT_EQ(document["summary"]["failed"], 0);
  EXPECT_EQ(document["summary"]["total"], kCompounds);
  ExpectACleanRun(whole);
}

// The lines of text that hold part.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Saves that fail for a file size limit (the process must not die of
// SIGXFSZ) or for want of file descriptors: every item is still served, and
// the saves that failed are counted (JSON "failed_saves", with the reason)
// and said once on stderr. What is in the cache is whole; what is not there
// is exactly what the count says. (A full file system is counted the same
// way; fault_cache_test injects it through the file-system seam.)
TEST_F(ProcessFaultTest, SavesThatFailForLimitsAreCountedAndSaidOnce) {
  struct SCase {
    const char* m_what;
    const char* m_limits;
    const char* m_reason;
    bool m_someFail;        // false: whether any fails depends on timing
    bool m_sanitizerProof;  // false: the sanitizers' own runtime fails under the limit
  };
  const SCase cases[] = {
      {"a file size limit", "ulimit -f 1;", "File too large", true, true},
      {"a file descriptor limit", "ulimit -n 4;", "Too many open files", false, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    if (VELMORA_SANITIZED && !c.m_sanitizerProof) {
      std::printf("%s: skipped, the sanitizers need descriptors of their own\n", c.m_what);
      continue;
    }
    boost::system::error_code ignored;
    fs::remove_all(CacheRoot(), ignored);
    const std::string binarize = "binarize '" + m_library + "'" + CacheArgs() + " -j 4";
    const int status = RunLimited(binarize, "limited", c.m_limits);
    const nlohmann::json document = Report("limited");
    const std::string errors = ReadText(Path("limited.err"));
    const std::size_t whole = Whole().size();
    const std::size_t files = CacheFiles().size();

    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(document["summary"]["total"], kCompounds);
    EXPECT_EQ(document["summary"]["failed"], 0);
    EXPECT_EQ(files, whole) << "a failed save left a file behind";
    const std::size_t uncached = kCompounds - whole;
    if (c.m_someFail) {
      EXPECT_GT(uncached, 0u);
    }
    EXPECT_EQ(document["cache"]["failed_saves"], uncached);
    const std::vector<std::string> warnings = LinesWith(errors, "cache save");
    if (uncached == 0) {
      EXPECT_TRUE(warnings.empty()) << errors;
      continue;
    }
    EXPECT_EQ(document["cache"]["save_error"], c.m_reason);
    ASSERT_EQ(warnings.size(), 1u) << errors;
    EXPECT_NE(warnings[0].find(std::to_string(uncached) + " cache saves failed"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find(c.m_reason), std::string::npos) << warnings[0];
  }
}

// Too little address space for every worker's stack (large stacks under an
// address space limit): the run goes on with the workers that started and
// says so; with none at all it stops with status 2 and says why. The
// sanitizers reserve more address space than any such limit leaves.
TEST_F(ProcessFaultTest, WorkersThatCannotStartAreSaidAndTheRunGoesOnWithTheOthers) {
#if VELMORA_SANITIZED
  GTEST_SKIP() << "an address space limit leaves a sanitizer no room";
#endif
  struct SCase {
    const char* m_what;
    const char* m_limits;
    int m_status;
    const char* m_said;
  };
  const SCase cases[] = {
      {"room for a few workers", "ulimit -s 1000000; ulimit -v 2600000;", 0,
       " of 8 worker threads"},
      {"room for none", "ulimit -s 4000000; ulimit -v 3000000;", 2,
       "cannot start any worker thread (Resource temporarily unavailable)"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    const int status =
        RunLimited("binarize '" + m_library + "' --no-cache -j 8", "workers", c.m_limits);
    const std::string errors = ReadText(Path("workers.err"));
    EXPECT_EQ(status, c.m_status) << errors;
    EXPECT_EQ(LinesWith(errors, c.m_said).size(), 1u) << errors;
    if (c.m_status == 0) {
      EXPECT_EQ(Report("workers")["summary"]["compiled"], kCompounds);
      EXPECT_EQ(LinesWith(errors, "started 8 of 8").size(), 0u) << errors;
    }
  }
}

}  // namespace
}  // namespace velmora_test
