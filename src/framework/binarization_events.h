#pragma once

// What the manager reports of its work, step by step, to a host that wants
// to log or trace it: each stamp it computes, each cache tier it looks in,
// each compile, each delivery of a compile's result and each save to the
// cache, with the item, the outcome and when the step began and ended. The
// plug-in writes no log of its own; a host that wants one gives the
// manager a sink.
//
// The "BinarizationManager" service offers IBinarizationEventSource beside
// IBinarizationManager (a host finds it with dynamic_cast). The host sets
// the sink on its UI thread before it makes the first handle, and keeps it
// until the manager is gone (or sets null while no task is queued).
// Without a sink no step is timed or described: a step costs one pointer
// test. The sink is called on the thread that took the step: compiles on
// the pool's workers, saves on the cache's writer thread (a remote value's
// on the worker that fetched it), everything else on the UI thread; it
// must be safe to call from several threads at once and must not call into
// the manager or the pool.

#include <chrono>
#include <string>

#include "framework/export.h"

namespace kesh {
namespace fwk {

enum class EBinarizationStep {
  eStamp,        // the item's stamp computed; detail: the stamp
  eCacheLookup,  // one tier looked in; detail: the tier's location, then "hit", "miss" or "damaged"
  eCompile,      // one compile on a worker; detail: "valid", "failed" or "aborted"
  eDelivery,     // a compile's result handed to the handles waiting for it; detail: their number
  eCacheSave,    // the result written to the cache folder; detail: its location, then the outcome
};

struct SBinarizationEvent {
  EBinarizationStep m_step = EBinarizationStep::eStamp;
  std::string m_item;  // the item's uid
  std::string m_detail;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_end;
};

class VELMORA_EXPORT IBinarizationEventSink {
 public:
  virtual ~IBinarizationEventSink() = default;
  virtual void OnBinarizationStep(const SBinarizationEvent& event) = 0;
};

class VELMORA_EXPORT IBinarizationEventSource {
 public:
  virtual ~IBinarizationEventSource() = default;
  // Null: no reports (the default).
  virtual void SetEventSink(IBinarizationEventSink* sink) = 0;
  virtual IBinarizationEventSink* GetEventSink() = 0;
};

// One step being timed for a sink: the start is taken only when there is a
// sink, and Report sends the event (nothing without a sink). A report that
// cannot be made (no memory for its texts, a sink that throws) is dropped,
// so that a step that must not throw can report.
class CTimedStep {
 public:
  CTimedStep(IBinarizationEventSink* sink, EBinarizationStep step) : m_sink(sink), m_step(step) {
    if (m_sink != nullptr) m_start = std::chrono::steady_clock::now();
  }
  bool IsReported() const { return m_sink != nullptr; }
  void Report(const std::string& item, const std::string& detail) noexcept {
    if (m_sink == nullptr) return;
    try {
      SBinarizationEvent event;
      event.m_step = m_step;
      event.m_item = item;
      event.m_detail = detail;
      event.m_start = m_start;
      event.m_end = std::chrono::steady_clock::now();
      m_sink->OnBinarizationStep(event);
    } catch (...) {
    }
  }

 private:
  IBinarizationEventSink* const m_sink;
  const EBinarizationStep m_step;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace fwk
}  // namespace kesh
