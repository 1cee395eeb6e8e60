#include "velmora/trace_writer.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "velmora/command_error.h"

namespace velmora {
namespace {

constexpr int kProcess = 1;
// The category of the plug-in's cache saves (run_events.cc), which it
// makes on a thread of their own (a remote value's on its worker).
constexpr const char* kCacheSaveCategory = "cache save";

double MicrosBetween(CTraceWriter::TimePoint from, CTraceWriter::TimePoint to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace

CTraceWriter::CTraceWriter(const std::string& path) : m_path(path) {
  m_file.open(path, std::ios::binary | std::ios::trunc);
  if (!m_file) {
    throw CInputError("--trace " + path + ": cannot be written (" + std::strerror(errno) + ")");
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tracks[std::this_thread::get_id()] = 1;
  m_trackNames.push_back("UI thread");
}

CTraceWriter::~CTraceWriter() {
  if (!m_file.is_open()) return;
  try {
    std::string ignored;
    Write(ignored);
  } catch (...) {
    // No memory for the document: the file stays as it is.
  }
}

int CTraceWriter::TrackOfThisThread(const std::string& category) {
  const auto found = m_tracks.find(std::this_thread::get_id());
  if (found != m_tracks.end()) {
    // A worker that stores a remote value saves before its compile step
    // ends: it is a worker all the same.
    std::string& name = m_trackNames[found->second - 1];
    if (category != kCacheSaveCategory && name == "cache writer") {
      name = "worker " + std::to_string(found->second - 1);
    }
    return found->second;
  }
  // The plug-in's one thread that saves cache files; every worker of the
  // pool has the same (cut) thread name: number them.
  m_trackNames.push_back(category == kCacheSaveCategory
                             ? std::string("cache writer")
                             : "worker " + std::to_string(m_trackNames.size()));
  const int track = static_cast<int>(m_trackNames.size());
  m_tracks[std::this_thread::get_id()] = track;
  return track;
}

void CTraceWriter::Add(const std::string& name, const char* category,
                       const std::map<std::string, std::string>& args, TimePoint start,
                       TimePoint end) {
  SEvent event{name, category, args, MicrosBetween(m_origin, start), MicrosBetween(start, end), 0};
  std::lock_guard<std::mutex> lock(m_mutex);
  event.m_track = TrackOfThisThread(category);
  m_events.push_back(std::move(event));
}

bool CTraceWriter::Write(std::string& why) {
  nlohmann::json events = nlohmann::json::array();
  std::lock_guard<std::mutex> lock(m_mutex);
  events.push_back(
      {{"name", "process_name"}, {"ph", "M"}, {"pid", kProcess}, {"args", {{"name", "velmora"}}}});
  for (std::size_t i = 0; i < m_trackNames.size(); ++i) {
    const int track = static_cast<int>(i + 1);
    events.push_back({{"name", "thread_name"},
                      {"ph", "M"},
                      {"pid", kProcess},
                      {"tid", track},
                      {"args", {{"name", m_trackNames[i]}}}});
    // The UI thread's track first, the workers after it in the order seen.
    events.push_back({{"name", "thread_sort_index"},
                      {"ph", "M"},
                      {"pid", kProcess},
                      {"tid", track},
                      {"args", {{"sort_index", track}}}});
  }
  for (const SEvent& event : m_events) {
    events.push_back({{"name", event.m_name},
                      {"cat", event.m_category},
                      {"ph", "X"},
                      {"ts", event.m_startMicros},
                      {"dur", event.m_durationMicros},
                      {"pid", kProcess},
                      {"tid", event.m_track},
                      {"args", event.m_args}});
  }
  m_file << nlohmann::json{{"traceEvents", events}, {"displayTimeUnit", "ms"}}.dump() << '\n';
  m_file.close();
  if (!m_file) {
    why = "the trace " + m_path + " could not be written (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace velmora
