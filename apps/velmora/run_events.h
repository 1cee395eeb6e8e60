#pragma once

// CRunEvents: what the command does with the steps of a run. The plug-in
// reports its steps (kesh::fwk::IBinarizationEventSink: stamps, cache
// look-ups in each tier, compiles, deliveries, saves) and the command its
// own (loading the plug-in and the library); each step becomes a line on
// stderr with the time it took, at debug level for the plug-in's ("velmora:
// debug: Scale: cache lookup /c/Velmora/binary: miss (0.020 ms)") and info
// for the command's, and, with --trace, an event of the trace
// (velmora/trace_writer.h). Items are named by name where the
// run knows them, else by uid.
//
// Ownership: must outlive the manager it is given to (the host's
// shut-down). Threads: OnBinarizationStep from the UI thread and the pool's
// workers at once; the rest from the UI thread.

#include <spdlog/common.h>

#include <map>
#include <memory>
#include <string>

#include "framework/binarization_events.h"
#include "velmora/trace_writer.h"

namespace velmora {

class CRunEvents final : public kesh::fwk::IBinarizationEventSink {
 public:
  // traceFile: where to write the trace; empty for none. Throws
  // CInputError when it cannot be written.
  explicit CRunEvents(const std::string& traceFile);

  // Whether anyone wants the steps: a trace, or the log at debug level.
  bool IsWanted() const;
  // The names of the run's items, by uid (before any step is reported).
  void SetItemNames(std::map<std::string, std::string> names) { m_names = std::move(names); }

  void OnBinarizationStep(const kesh::fwk::SBinarizationEvent& event) override;
  // A step of the command itself, on the calling thread.
  void OnHostStep(const char* name, const std::string& detail, CTraceWriter::TimePoint start,
                  CTraceWriter::TimePoint end);
  // Writes the trace, if any; a trace that cannot be written is a warning.
  void Finish();

 private:
  // A line at level (the plug-in's steps are debug, the command's info)
  // and a trace event.
  void Record(spdlog::level::level_enum level, const std::string& item, const char* step,
              const std::string& detail, CTraceWriter::TimePoint start,
              CTraceWriter::TimePoint end);

  std::unique_ptr<CTraceWriter> m_trace;       // null without --trace
  std::map<std::string, std::string> m_names;  // not changed while steps arrive
};

}  // namespace velmora
