/*
 * Reports finished steps as log lines with their duration and, when a trace writer was made, as
 * trace events. Plug-in steps and the command's own steps meet in Record, where the log filters by
 * level and the trace does not. Finish comes after the last step, since it has the collected trace
 * written.
 */
#include "velmora/run_events.h"

#include "velmora/host_log.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

const char* StepName(kesh::fwk::EBinarizationStep step) {
  switch (step) {
    case kesh::fwk::EBinarizationStep::eStamp:
      return "stamp";
    case kesh::fwk::EBinarizationStep::eCacheLookup:
      return "cache lookup";
    case kesh::fwk::EBinarizationStep::eCompile:
      return "compile";
    case kesh::fwk::EBinarizationStep::eDelivery:
      return "delivery";
    case kesh::fwk::EBinarizationStep::eCacheSave:
      return "cache save";
  }
  return "step";
}

}  // namespace

CRunEvents::CRunEvents(const std::string& traceFile) {
  if (!traceFile.empty()) m_trace = std::make_unique<CTraceWriter>(traceFile);
}

bool CRunEvents::IsWanted() const {
  return m_trace != nullptr || Log().should_log(spdlog::level::debug);
}

void CRunEvents::OnBinarizationStep(const kesh::fwk::SBinarizationEvent& event) {
  // Uses find, not operator[], which would insert unknown uids and so change the map while other
  // workers read it without a lock.
  const auto name = m_names.find(event.m_item);
  Record(spdlog::level::debug, name != m_names.end() ? name->second : event.m_item,
         StepName(event.m_step), event.m_detail, event.m_start, event.m_end);
}

void CRunEvents::OnHostStep(const char* name, const std::string& detail,
                            CTraceWriter::TimePoint start, CTraceWriter::TimePoint end) {
  Record(spdlog::level::info, std::string(), name, detail, start, end);
}

void CRunEvents::Record(spdlog::level::level_enum level, const std::string& item, const char* step,
                        const std::string& detail, CTraceWriter::TimePoint start,
                        CTraceWriter::TimePoint end) {
  if (Log().should_log(level)) {
    // Item "Scale", step "compile" and detail "ok" over 1.5 ms give "Scale: compile ok (1.500
    // ms)".
    Log().log(level, "{}{}{}{} ({:.3f} ms)", TerminalText(item), item.empty() ? "" : ": ", step,
              detail.empty() ? std::string() : " " + TerminalText(detail, kMessageLimit),
              std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (m_trace == nullptr) return;
  std::map<std::string, std::string> args;
  if (!item.empty()) args["item"] = item;
  if (!detail.empty()) args["detail"] = detail;
  // The trace takes item and detail raw, without TerminalText; the event above is named "compile
  // Scale".
  m_trace->Add(item.empty() ? std::string(step) : std::string(step) + " " + item, step, args, start,
               end);
}

void CRunEvents::Finish() {
  std::string why;
  if (m_trace != nullptr && !m_trace->Write(why))
    Log().warn("{}", TerminalText(why, kMessageLimit));
}

}  // namespace velmora
