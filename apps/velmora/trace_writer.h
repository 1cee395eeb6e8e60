#pragma once

// CTraceWriter: a run recorded as a trace in the Trace Event JSON format
// (what Perfetto and chrome://tracing open as a timeline): one complete
// event per step, on the track of the thread that took it: "UI thread" for
// the thread that made the writer, "worker N" for the others in the order
// they first took a step. The file is opened when the writer is made, so that a
// path that cannot be written is refused before the run, and written whole
// by Write, or by the destructor when the run ended early (an error), so
// that what it did is still a whole trace.
//
// Threads: Add from any thread (a mutex guards the events); Write from the
// thread that made the writer, which is the UI thread's track.

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

class CTraceWriter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Throws CInputError when the file cannot be created.
  explicit CTraceWriter(const std::string& path);
  ~CTraceWriter();
  CTraceWriter(const CTraceWriter&) = delete;
  CTraceWriter& operator=(const CTraceWriter&) = delete;

  // One step on the calling thread's track: its name, category and
  // arguments (shown beside it in the viewer).
  void Add(const std::string& name, const char* category,
           const std::map<std::string, std::string>& args, TimePoint start, TimePoint end);
  // Writes every event; false (with why) when the file cannot be written.
  bool Write(std::string& why);

 private:
  struct SEvent {
    std::string m_name;
    const char* m_category;
    std::map<std::string, std::string> m_args;
    double m_startMicros;
    double m_durationMicros;
    int m_track;
  };

  // The calling thread's track, named when first seen (by the category of
  // its first event, a writer's track renamed a worker's at its first other
  // step); m_mutex held.
  int TrackOfThisThread(const std::string& category);

  const std::string m_path;
  std::ofstream m_file;  // closed once written
  const TimePoint m_origin = std::chrono::steady_clock::now();
  std::mutex m_mutex;
  std::vector<SEvent> m_events;             // guarded by m_mutex
  std::map<std::thread::id, int> m_tracks;  // guarded by m_mutex
  std::vector<std::string> m_trackNames;    // guarded by m_mutex; by track - 1
};

}  // namespace velmora
