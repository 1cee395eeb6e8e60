// The manager's reports of its steps to an event sink: which steps, in which
// order, on which thread, with what outcome; none without a sink; and a
// sink that throws changes nothing of what is served.

#include "framework/binarization_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tracking_test_support.h"

namespace trackingtest {
namespace {

namespace fs = boost::filesystem;
using kesh::fwk::EBinarizationStep;
using kesh::fwk::eUpToDate;

struct SSeen {
  kesh::fwk::SBinarizationEvent m_event;
  std::thread::id m_thread;
};

class CSeenSteps final : public kesh::fwk::IBinarizationEventSink {
 public:
  void OnBinarizationStep(const kesh::fwk::SBinarizationEvent& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back({event, std::this_thread::get_id()});
  }
  std::vector<SSeen> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_seen);
  }

 private:
  std::mutex m_mutex;
  std::vector<SSeen> m_seen;
};

class CThrowingSink final : public kesh::fwk::IBinarizationEventSink {
 public:
  void OnBinarizationStep(const kesh::fwk::SBinarizationEvent&) override {
    throw std::runtime_error("sink failed");
  }
};

class EventsTest : public TrackingTest {
 protected:
  void SetUp() override {
    TrackingTest::SetUp();
    m_root = fs::temp_directory_path() / fs::unique_path("velmora-events-%%%%-%%%%");
    fs::create_directories(m_root / "shared");
    Add(Value("v", 2.0));
    Add(Scale("a", {"v"}));
    m_manager->SetCacheFolders(m_root.string().c_str(), {(m_root / "shared").string()});
  }
  void TearDown() override {
    TrackingTest::TearDown();
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Binarizes a fresh handle on "a" until it is served and saved.
  void Serve() {
    IBinarizationHandle* handle = Handle("a");
    handle->Binarize(false, true);
    PumpUntilStatus(handle, eUpToDate);
    PumpUntilIdle();
    m_manager->WaitForCacheWrites();
    Drop(handle);
  }

  std::string Folder() const { return (m_root / "Velmora/binary").lexically_normal().string(); }

  fs::path m_root;
};

// "step detail" for each event, in order.
std::vector<std::string> Steps(const std::vector<SSeen>& seen) {
  static const char* const kNames[] = {"stamp", "lookup", "compile", "delivery", "save"};
  std::vector<std::string> steps;
  for (const SSeen& s : seen) {
    steps.push_back(std::string(kNames[static_cast<int>(s.m_event.m_step)]) + " " +
                    s.m_event.m_detail);
  }
  return steps;
}

TEST_F(EventsTest, EachStepIsReportedInOrderOnTheThreadThatTookIt) {
  CSeenSteps sink;
  m_manager->SetEventSink(&sink);
  Serve();
  const std::vector<SSeen> cold = sink.Take();
  const std::string shared = (m_root / "shared").string();
  // The save is queued by the delivery and written on the cache's writer
  // thread: it may be reported before the delivery's end or after it.
  std::vector<std::string> steps = Steps(cold);
  const std::string save = "save " + Folder() + ": saved";
  ASSERT_EQ(std::count(steps.begin(), steps.end(), save), 1);
  const auto saved = std::find(steps.begin(), steps.end(), save);
  EXPECT_GT(saved - steps.begin(), 3);  // after the compile
  steps.erase(saved);
  EXPECT_EQ(steps, (std::vector<std::string>{"stamp ", "lookup " + Folder() + ": miss",
                                             "lookup " + shared + ": miss", "compile valid",
                                             "delivery 1 handle"}));
  for (const SSeen& s : cold) {
    EXPECT_EQ(s.m_event.m_item, "a");
    EXPECT_LE(s.m_event.m_start, s.m_event.m_end);
    // Compiles on a worker, saves on the writer, everything else on this,
    // the UI thread.
    EXPECT_EQ(s.m_thread == std::this_thread::get_id(),
              s.m_event.m_step != EBinarizationStep::eCompile &&
                  s.m_event.m_step != EBinarizationStep::eCacheSave);
  }

  Serve();  // from the cache folder: one look-up, and its file is not written again
  const std::vector<std::string> warm = Steps(sink.Take());
  EXPECT_EQ(warm, (std::vector<std::string>{"stamp ", "lookup " + Folder() + ": hit"}));

  m_manager->SetEventSink(nullptr);
  Edit([](datamodel::CMasterItemLibrary& library) {
    library.SetValue("v", {datamodel::ValueType::kFloat, 3.0});
  });
  Serve();
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(EventsTest, ASinkThatThrowsChangesNothingOfWhatIsServed) {
  CThrowingSink sink;
  m_manager->SetEventSink(&sink);
  Serve();
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCompilation), 1u);
  Serve();
  EXPECT_EQ(m_observer.CountOf(Reason::eFromCache), 1u);
  m_manager->SetEventSink(nullptr);
}

}  // namespace
}  // namespace trackingtest
