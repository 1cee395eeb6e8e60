// Randomised soak with a differential check. On a generated library the
// test thread, which is the UI thread, runs random operations: batches of
// edits (values, graphs, renames, adds, removes), handle creation and
// destruction, requests with and without waiting, aborts, priority and
// auto-compiling changes, pool thread-count changes and the cache folder
// switched on and off. Every so often it lets the pool run dry and checks:
//   - no handle is left queued or compiling (no lost completion);
//   - every auto-compiling handle is up to date, and its binarization is
//     byte for byte what a fresh compile gives: the same items put into a
//     new library and binarized by a second manager without a cache.
// A watchdog thread aborts the process when the test thread makes no
// progress for two minutes (a deadlock). Leaks and races are the
// sanitizers' part: run this under the address and thread builds.
//
// Settings come from the environment, so that scripts/soak can run it long:
//   VELMORA_SOAK_SEED     random seed (default 1)
//   VELMORA_SOAK_SECONDS  budget of the operation loop (default 3)
//   VELMORA_SOAK_REPORT   file to which one JSON line of figures is appended

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/master_library.h"
#include "framework/binarization_handle.h"
#include "framework/binarization_options.h"
#include "framework/byte_stream.h"
#include "graph/graph_binarization_factory.h"
#include "host/yr_smart_pointer.h"
#include "soak/random_library.h"
#include "support/in_process_host.h"
#include "tracking/binarization_manager.h"

namespace soaktest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::CBinarizationStamp;
using kesh::fwk::EBinarizationStatus;
using kesh::fwk::IBinarization;
using kesh::fwk::IBinarizationHandle;

// Messages are recorded only when this is set before the first message list
// asks: set before the test runs, so that the differential check compares
// messages too.
const bool kRecording = ::setenv("VELMORA_ENABLE_GRAPH_EDITING", "1", 1) == 0;

// A batch of random operations may queue many compiles; under the
// sanitizers they take a while to drain.
constexpr double kIdleDeadlineSeconds = 100.0;

struct SSettings {
  std::uint64_t m_seed = 1;
  double m_seconds = 3.0;
  std::string m_report;

  static SSettings FromEnvironment() {
    SSettings settings;
    if (const char* seed = std::getenv("VELMORA_SOAK_SEED"))
      settings.m_seed = std::strtoull(seed, nullptr, 10);
    if (const char* seconds = std::getenv("VELMORA_SOAK_SECONDS"))
      settings.m_seconds = std::atof(seconds);
    if (const char* report = std::getenv("VELMORA_SOAK_REPORT")) settings.m_report = report;
    return settings;
  }
};

// Aborts the process when Beat() has not been called for `limit`: the test
// thread is stuck, and a hung CI job would say nothing about where.
class CWatchdog {
 public:
  CWatchdog(std::chrono::seconds limit, std::string what)
      : m_limit(limit), m_what(std::move(what)) {
    m_thread = std::thread([this] { Watch(); });
  }
  ~CWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  void Beat() { m_beats.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint64_t seen = m_beats.load();
    while (!m_wake.wait_for(lock, m_limit, [this] { return m_stopped; })) {
      const std::uint64_t now = m_beats.load();
      if (now == seen) {
        std::fprintf(stderr, "soak watchdog: no progress for %lld s (%s)\n",
                     static_cast<long long>(m_limit.count()), m_what.c_str());
        std::abort();
      }
      seen = now;
    }
  }

  const std::chrono::seconds m_limit;
  const std::string m_what;
  std::atomic<std::uint64_t> m_beats{0};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;  // guarded by m_mutex
  std::thread m_thread;
};

// What the run did; written to the report.
struct SFigures {
  std::uint64_t m_operations = 0, m_batches = 0, m_edits = 0, m_handlesCreated = 0,
                m_handlesDestroyed = 0, m_requests = 0, m_waitingRequests = 0, m_aborts = 0,
                m_priorityChanges = 0, m_autoChanges = 0, m_threadCountChanges = 0,
                m_cacheSwitches = 0, m_idleChecks = 0, m_differentialChecks = 0,
                m_failedResultsCompared = 0, m_mergedOptionResults = 0, m_outOfDateButCurrent = 0,
                m_terminalStatuses = 0;
};

// Counts the statuses in which a request ends, and keeps the last events of
// each handle (its status changes and the operations on it) for the
// message of a failed check.
class CHandleJournal : public kesh::fwk::IBinarizationHandle_Slot {
 public:
  explicit CHandleJournal(std::uint64_t& terminal) : m_terminal(terminal) {}
  void OnBinarizationStatusChanged(IBinarizationHandle* handle) override {
    const EBinarizationStatus status = handle->GetBinarizationStatus();
    if (status == kesh::fwk::eUpToDate || status == kesh::fwk::eFailed ||
        status == kesh::fwk::eAborted)
      ++m_terminal;
    Note(handle, "status " + std::to_string(status) + (handle->IsUpToDate() ? " current" : " old"));
  }
  void Note(IBinarizationHandle* handle, const std::string& event) {
    std::deque<std::string>& events = m_events[handle];
    events.push_back(event);
    if (events.size() > 40) events.pop_front();
  }
  void Forget(IBinarizationHandle* handle) { m_events.erase(handle); }
  std::string History(IBinarizationHandle* handle) const {
    std::string text;
    auto found = m_events.find(handle);
    if (found == m_events.end()) return text;
    for (const std::string& event : found->second) text += "\n  " + event;
    return text;
  }

 private:
  std::uint64_t& m_terminal;
  std::map<IBinarizationHandle*, std::deque<std::string>> m_events;
};

struct SHeld {
  std::unique_ptr<IBinarizationHandle> m_handle;
  std::string m_uid;
  bool m_programDatabase = false;
};

kesh::fwk::SOndrelCompilerOptions Options(bool programDatabase) {
  kesh::fwk::SOndrelCompilerOptions options;
  options.m_generateProgramDatabase = programDatabase;
  return options;
}

std::vector<unsigned char> StreamOf(IBinarization& binarization) {
  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream out(bytes);
  binarization.SerializeToStream(out);
  return bytes;
}

std::string MessagesOf(const IBinarization& binarization) {
  std::string text = "[";
  const kesh::fwk::IBinarizationMessages* messages = binarization.GetMessages();
  for (std::uint64_t i = 0; i < messages->NbMessages(); ++i) {
    text += (i == 0 ? "" : " | ") + std::string(messages->GetMessage(i));
  }
  return text + "]";
}

bool HasProgramDatabase(const IBinarization& binarization) {
  const auto* graph = dynamic_cast<const kesh::fwk::IGraphBinarization*>(&binarization);
  return graph != nullptr && graph->HasProgramDatabase();
}

// Where two stream forms part, for the failure message.
std::string FirstDifference(const std::vector<unsigned char>& held,
                            const std::vector<unsigned char>& fresh) {
  std::size_t at = 0;
  while (at < held.size() && at < fresh.size() && held[at] == fresh[at]) ++at;
  return "held " + std::to_string(held.size()) + " bytes, fresh " + std::to_string(fresh.size()) +
         " bytes, first difference at " + std::to_string(at);
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRecording);
    m_settings = SSettings::FromEnvironment();
    m_scratch = fs::temp_directory_path() / fs::unique_path("velmora-soak-%%%%-%%%%");
    fs::create_directories(m_scratch / "tmp");
    // Raw code files go to the scratch folder; set before any thread exists.
    ::setenv("TMPDIR", (m_scratch / "tmp").c_str(), 1);

    m_host = std::make_unique<velmora_test::CInProcessHost>(3);
    m_freshManager.reset(new ondrel::compiler::CBinarizationManager());
    ondrel::compiler::RegisterOndrelBinarizationFactory(*m_freshManager);
    m_library = CMasterItemLibrary::Create("soak.library");
    m_accessor = MasterItemLibraryAccessor(m_library);
  }

  void TearDown() override {
    m_held.clear();
    PumpUntilIdle();
    m_freshManager.reset();
    m_host.reset();
    m_library.reset();
    boost::system::error_code ignored;
    fs::remove_all(m_scratch, ignored);
  }

  std::string Where() const {
    return "seed " + std::to_string(m_settings.m_seed) + ", operation " +
           std::to_string(m_figures.m_operations);
  }

  void PumpUntilIdle() {
    const velmora_test::CWaitOutcome outcome = m_host->Pump(
        [&] {
          if (m_watchdog) m_watchdog->Beat();
          return m_host->IsIdle();
        },
        "the pool to go idle; " + Where(), kIdleDeadlineSeconds);
    ASSERT_TRUE(outcome) << outcome.Failure();
  }

  void Populate() {
    for (int i = 0; i < 16; ++i) AddValue();
    for (int i = 0; i < 24; ++i) AddCompound();
  }
  void AddValue() {
    const ItemData item = m_random->NewValue();
    m_library->AddItem(item);
    m_values.push_back(item.m_uid);
  }
  void AddCompound() {
    const ItemData item = m_random->NewCompound(m_values, m_compounds);
    m_library->AddItem(item);
    m_compounds.push_back(item.m_uid);
  }
  std::string Pick(const std::vector<std::string>& uids) {
    return uids[m_random->Below(uids.size())];
  }
  void Erase(std::vector<std::string>& uids, const std::string& uid) {
    uids.erase(std::find(uids.begin(), uids.end(), uid));
  }

  // One batch of one to five edits.
  void EditBatch() {
    m_library->BeginChanges();
    const std::uint64_t edits = 1 + m_random->Below(5);
    for (std::uint64_t i = 0; i < edits; ++i) {
      switch (m_random->Below(7)) {
        case 0:
        case 1:
          m_library->SetValue(Pick(m_values), m_random->RandomValue());
          break;
        case 2: {
          const std::string uid = Pick(m_compounds);
          m_library->SetGraph(uid, m_random->RandomGraph(uid, m_values, m_compounds));
          break;
        }
        case 3:
          m_library->RenameItem(Pick(m_random->Chance(50) ? m_values : m_compounds),
                                m_random->RandomName());
          break;
        case 4:
          if (m_random->Chance(40))
            AddValue();
          else
            AddCompound();
          break;
        case 5:
          if (m_values.size() > 8) {
            const std::string uid = Pick(m_values);
            m_library->RemoveItem(uid);
            Erase(m_values, uid);
          }
          break;
        default:
          if (m_compounds.size() > 8) {
            const std::string uid = Pick(m_compounds);
            m_library->RemoveItem(uid);
            Erase(m_compounds, uid);
          }
          break;
      }
      ++m_figures.m_edits;
    }
    for (SHeld& held : m_held)
      m_journal.Note(held.m_handle.get(),
                     "batch " + std::to_string(m_figures.m_batches) + " ending");
    m_library->EndChanges();
    for (SHeld& held : m_held) m_journal.Note(held.m_handle.get(), "batch ended");
    ++m_figures.m_batches;
  }

  IBinarizationHandle* CreateHandle(ondrel::compiler::CBinarizationManager& manager,
                                    MasterItemLibraryAccessor& library, const ItemData& item,
                                    bool programDatabase) {
    const kesh::fwk::SOndrelCompilerOptions options = Options(programDatabase);
    return manager.CreateHandle(ItemID::Of(item), library, &options, CBinarizationStamp());
  }

  void NewHandle() {
    const std::string uid = Pick(m_compounds);
    SHeld held;
    held.m_uid = uid;
    held.m_programDatabase = m_random->Chance(30);
    held.m_handle.reset(CreateHandle(m_host->Manager(), m_accessor,
                                     *m_library->FindCurrentItem(uid), held.m_programDatabase));
    ASSERT_NE(held.m_handle, nullptr) << Where();
    m_journal.Forget(held.m_handle.get());
    held.m_handle->Connect_OnBinarizationStatusChanged(&m_journal, nullptr);
    m_journal.Note(held.m_handle.get(), "created");
    held.m_handle->SetPriority(static_cast<unsigned>(m_random->Below(8)));
    if (m_random->Chance(50)) {
      m_journal.Note(held.m_handle.get(), "auto on");
      held.m_handle->EnableAutoCompiling(CBinarizationStamp());
    }
    m_held.push_back(std::move(held));
    ++m_figures.m_handlesCreated;
  }

  // The stamp of what the handle holds: what an honest client passes when
  // it turns auto-compiling on again.
  static CBinarizationStamp HeldStamp(IBinarizationHandle& handle) {
    YRSmartPointer<IBinarization> held;
    if (!handle.GetCurrentBinarization(held) || !held) return CBinarizationStamp();
    return held->GetBinarizationStamp();
  }

  void RandomOperation() {
    IBinarizationHandle* handle =
        m_held.empty() ? nullptr : m_held[m_random->Below(m_held.size())].m_handle.get();
    const std::uint64_t pick = m_random->Below(100);
    if (pick < 20) {
      EditBatch();
    } else if (pick < 30 || handle == nullptr) {
      if (m_held.size() < 24) NewHandle();
    } else if (pick < 36) {
      const auto victim = m_held.begin() + static_cast<long>(m_random->Below(m_held.size()));
      m_journal.Forget(victim->m_handle.get());
      m_held.erase(victim);
      ++m_figures.m_handlesDestroyed;
    } else if (pick < 56) {
      const bool force = m_random->Chance(20);
      m_journal.Note(handle, force ? "request, forced" : "request");
      handle->Binarize(force, false);
      ++m_figures.m_requests;
    } else if (pick < 59) {
      const bool force = m_random->Chance(20);
      m_journal.Note(handle, force ? "waiting request, forced" : "waiting request");
      handle->Binarize(force, true);
      ++m_figures.m_requests;
      ++m_figures.m_waitingRequests;
    } else if (pick < 61) {
      YRSmartPointer<IBinarization> result;
      m_journal.Note(handle, "synchronous request");
      handle->Binarize(result, m_random->Chance(20));
      ++m_figures.m_requests;
      ++m_figures.m_waitingRequests;
    } else if (pick < 67) {
      m_journal.Note(handle, "abort");
      handle->Abort();
      ++m_figures.m_aborts;
    } else if (pick < 72) {
      handle->SetPriority(static_cast<unsigned>(m_random->Below(8)));
      ++m_figures.m_priorityChanges;
    } else if (pick < 77) {
      m_journal.Note(handle, handle->IsAutoCompiling() ? "auto off" : "auto on");
      if (handle->IsAutoCompiling())
        handle->DisableAutoCompiling();
      else
        handle->EnableAutoCompiling(HeldStamp(*handle));
      ++m_figures.m_autoChanges;
    } else if (pick < 79) {
      m_host->Pool().SetThreadCount(static_cast<unsigned>(1 + m_random->Below(4)));
      ++m_figures.m_threadCountChanges;
    } else if (pick < 81) {
      if (m_random->Chance(50))
        m_host->Manager().SetCacheFolders((m_scratch / "cache").c_str(), {});
      else
        m_host->Manager().SetCacheFolders(nullptr, {});
      ++m_figures.m_cacheSwitches;
    } else {
      m_host->Loop().RunPending();
    }
  }

  // The pool has run dry: check every handle, and the auto-compiling ones
  // against a fresh compile.
  void CheckWhenIdle() {
    // An abort is the client withdrawing; its auto-compiling handle stays
    // aborted until the next change. Ask again, as that client would.
    for (SHeld& held : m_held) {
      if (held.m_handle->IsAutoCompiling() &&
          held.m_handle->GetBinarizationStatus() == kesh::fwk::eAborted)
        held.m_handle->Binarize(false, false);
    }
    PumpUntilIdle();
    ++m_figures.m_idleChecks;

    std::shared_ptr<CMasterItemLibrary> fresh =
        CMasterItemLibrary::Create(m_library->GetSnapshot()->GetLibraryId());
    fresh->BeginChanges();
    for (const auto& item : *m_library->GetSnapshot()) fresh->AddItem(*item.second);
    fresh->EndChanges();
    MasterItemLibraryAccessor freshAccessor(fresh);

    for (SHeld& held : m_held) {
      IBinarizationHandle& handle = *held.m_handle;
      const EBinarizationStatus status = handle.GetBinarizationStatus();
      ASSERT_NE(status, kesh::fwk::eQueued) << held.m_uid << "; " << Where();
      ASSERT_NE(status, kesh::fwk::eCompiling) << held.m_uid << "; " << Where();
      if (!handle.IsAutoCompiling()) continue;
      ASSERT_TRUE(handle.IsUpToDate())
          << held.m_uid << " status " << status << "; " << Where() << m_journal.History(&handle);
      // Any change in the closure (a rename too) sets eOutOfDate; turning
      // auto-compiling on with the stamp of what is held, when that is still
      // the item's stamp, only sets the flag, so the status stays.
      ASSERT_TRUE(status == kesh::fwk::eUpToDate || status == kesh::fwk::eFailed ||
                  status == kesh::fwk::eOutOfDate)
          << held.m_uid << " status " << status << "; " << Where();
      if (status == kesh::fwk::eOutOfDate) ++m_figures.m_outOfDateButCurrent;
      const ItemData* item = fresh->FindCurrentItem(held.m_uid);
      if (item == nullptr) continue;  // removed: nothing to compile afresh

      YRSmartPointer<IBinarization> mine, theirs;
      ASSERT_TRUE(handle.GetCurrentBinarization(mine)) << held.m_uid << "; " << Where();
      // A handle may be served by a compile of merged options, or by another
      // handle whose options accept its own: a program database it did not
      // ask for is allowed, one it asked for must be there.
      const bool withDatabase = HasProgramDatabase(*mine);
      if (held.m_programDatabase && mine->IsValid()) {
        ASSERT_TRUE(withDatabase) << held.m_uid << "; " << Where();
      }
      if (withDatabase != held.m_programDatabase) ++m_figures.m_mergedOptionResults;
      std::unique_ptr<IBinarizationHandle> freshHandle(CreateHandle(
          *m_freshManager, freshAccessor, *item, withDatabase || held.m_programDatabase));
      ASSERT_TRUE(freshHandle->Binarize(theirs, false)) << held.m_uid << "; " << Where();
      ASSERT_EQ(mine->IsValid(), theirs->IsValid())
          << held.m_uid << " held: " << MessagesOf(*mine) << " fresh: " << MessagesOf(*theirs)
          << "; " << Where();
      const std::vector<unsigned char> heldBytes = StreamOf(*mine), freshBytes = StreamOf(*theirs);
      ASSERT_TRUE(heldBytes == freshBytes)
          << held.m_uid << ": " << FirstDifference(heldBytes, freshBytes)
          << ", program database asked " << held.m_programDatabase << "; " << Where();
      ++m_figures.m_differentialChecks;
      if (!mine->IsValid()) ++m_figures.m_failedResultsCompared;
    }
  }

  void Report(double seconds) const {
    const SFigures& f = m_figures;
    const nlohmann::json figures = {{"seed", m_settings.m_seed},
                                    {"seconds", seconds},
                                    {"operations", f.m_operations},
                                    {"batches", f.m_batches},
                                    {"edits", f.m_edits},
                                    {"handles_created", f.m_handlesCreated},
                                    {"handles_destroyed", f.m_handlesDestroyed},
                                    {"requests", f.m_requests},
                                    {"waiting_requests", f.m_waitingRequests},
                                    {"aborts", f.m_aborts},
                                    {"priority_changes", f.m_priorityChanges},
                                    {"auto_changes", f.m_autoChanges},
                                    {"thread_count_changes", f.m_threadCountChanges},
                                    {"cache_switches", f.m_cacheSwitches},
                                    {"idle_checks", f.m_idleChecks},
                                    {"differential_checks", f.m_differentialChecks},
                                    {"failed_results_compared", f.m_failedResultsCompared},
                                    {"merged_option_results", f.m_mergedOptionResults},
                                    {"out_of_date_status_but_current", f.m_outOfDateButCurrent},
                                    {"terminal_statuses", f.m_terminalStatuses}};
    std::printf("soak figures: %s\n", figures.dump().c_str());
    if (!m_settings.m_report.empty())
      std::ofstream(m_settings.m_report, std::ios::app) << figures.dump() << "\n";
  }

  SSettings m_settings;
  fs::path m_scratch;
  std::unique_ptr<velmora_test::CInProcessHost> m_host;
  std::unique_ptr<ondrel::compiler::CBinarizationManager> m_freshManager;
  std::shared_ptr<CMasterItemLibrary> m_library;
  MasterItemLibraryAccessor m_accessor;
  std::unique_ptr<CRandomLibrary> m_random;
  std::unique_ptr<CWatchdog> m_watchdog;
  std::vector<std::string> m_values, m_compounds;  // uids present in the library
  SFigures m_figures;
  CHandleJournal m_journal{m_figures.m_terminalStatuses};
  std::vector<SHeld> m_held;  // destroyed before the managers
};

TEST_F(SoakTest, RandomOperationsLoseNothingAndMatchAFreshCompile) {
  RecordProperty("seed", std::to_string(m_settings.m_seed));
  m_random.reset(new CRandomLibrary(m_settings.m_seed));
  m_watchdog.reset(
      new CWatchdog(std::chrono::seconds(120), "seed " + std::to_string(m_settings.m_seed)));
  m_library->BeginChanges();
  Populate();
  m_library->EndChanges();

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::uint64_t nextCheck = 40 + m_random->Below(80);
  while (elapsed() < m_settings.m_seconds) {
    RandomOperation();
    ++m_figures.m_operations;
    m_watchdog->Beat();
    if (m_figures.m_operations == nextCheck) {
      CheckWhenIdle();
      if (HasFatalFailure()) break;
      nextCheck += 40 + m_random->Below(80);
    }
  }
  if (!HasFatalFailure()) CheckWhenIdle();
  EXPECT_GT(m_figures.m_differentialChecks, 0u) << Where();
  Report(elapsed());
  m_watchdog.reset();
}

}  // namespace
}  // namespace soaktest
