/*
 * Prints the life of a watch as plain lines or, with m_json, as one JSON event per line. JSON
 * events go through Event, which adds the common fields, and then, like most text lines, through
 * Emit, the one place that writes to stdout here or holds a line back. During a reload lines can
 * be held, so that the "reloaded" line comes out before the status lines it caused. Reloaded and
 * FileError both end the holding, so a reload has to finish in one of them.
 */
#include "velmora/watch_printer.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "velmora/json_report.h"
#include "velmora/message_text.h"
#include "velmora/progress_printer.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

// "2026-12-24T08:20:00.123Z".
std::string TimestampNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part within the second: 1500 ms since the epoch gives 500, next to the
  // whole seconds that strftime prints.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

nlohmann::json ItemRef(const SCompoundChoice& item) {
  return {{"name", item.m_name}, {"id", item.m_uid}, {"type", item.m_id.GetType()}};
}

}  // namespace

// While m_holding is set the line is queued in its order of arrival; EndReload sends it through
// here again.
void CWatchPrinter::Emit(std::string line) {
  if (m_holding) {
    m_held.push_back(std::move(line));
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // A pipe or file is buffered in blocks, so without the flush a reader would get events late.
  std::fflush(stdout);
}

void CWatchPrinter::EndReload() {
  // The flag is cleared before the loop, or Emit would put each line straight back into m_held.
  m_holding = false;
  std::vector<std::string> held;
  held.swap(m_held);
  for (std::string& line : held) Emit(std::move(line));
}

void CWatchPrinter::Event(const char* event, nlohmann::json items, nlohmann::json fields) {
  // Callers without extra fields leave this a non-object, which could not take the string keys
  // below.
  if (!fields.is_object()) fields = nlohmann::json::object();
  // The time is taken when the event happens, not when its line is printed, so a held event can
  // carry an earlier time than the "reloaded" line above it.
  fields["time"] = TimestampNow();
  fields["event"] = event;
  fields["items"] = std::move(items);
  Emit(JsonLine(std::move(fields)));
}

void CWatchPrinter::OnStatusChanged(const SItemState& item) {
  const auto status = item.m_handle->GetBinarizationStatus();
  // Up to date and failed are printed with their origin when the
  // binarization arrives.
  if (status == kesh::fwk::eUpToDate || status == kesh::fwk::eFailed) return;
  // Only the statuses in between get here; OnSettled prints the two final ones, and printing them
  // here as well would report them twice.
  if (m_json) {
    nlohmann::json ref = ItemRef(item.m_item);
    ref["status"] = StatusKey(status);
    Event("status", nlohmann::json::array({ref}));
  } else {
    Emit(TerminalText(item.m_item.m_name) + ": " + StatusText(status));
  }
}

void CWatchPrinter::OnSettled(const SItemState& item) {
  // ItemJson describes the whole result, so the JSON branch returns before the messages are
  // printed as text.
  if (m_json) {
    Event("status", nlohmann::json::array({ItemJson(item)}));
    return;
  }
  if (item.m_origin == EOrigin::eNone) {  // it could not be asked for
    Emit(TerminalText(item.m_item.m_name) + ": failed");
  } else {
    Emit(TerminalText(item.m_item.m_name) + ": " + (item.m_valid ? "up to date" : "failed") + " (" +
         OriginText(item.m_origin) + ")");
  }
  m_messages.Print(item, MessagesOf(item));
}

void CWatchPrinter::Watching(const std::string& library, const std::vector<SItemState>& items) {
  if (m_json) {
    nlohmann::json refs = nlohmann::json::array();
    for (const SItemState& item : items) refs.push_back(ItemRef(item.m_item));
    Event("watching", refs, {{"library", library}});
  } else {
    Emit("watching " + TerminalText(library, kMessageLimit) + ": " + std::to_string(items.size()) +
         (AllCompounds(items) ? " compounds" : " items") + " (Ctrl-C to stop)");
  }
}

void CWatchPrinter::Followed(const char* event, const std::vector<SCompoundChoice>& items) {
  // With nothing added or removed there is no line at all, not an event with an empty list.
  if (items.empty()) return;
  if (m_json) {
    nlohmann::json refs = nlohmann::json::array();
    for (const SCompoundChoice& item : items) refs.push_back(ItemRef(item));
    Event(event, refs);
    return;
  }
  // The event word serves both forms: the JSON event name, and the end of a text line such as
  // "blur: added".
  for (const SCompoundChoice& item : items) Emit(TerminalText(item.m_name) + ": " + event);
}

void CWatchPrinter::Reloaded(const std::string& library, std::size_t edits,
                             const std::vector<SItemEdit>& edited) {
  // Holding stops before this event is emitted, but the queue is not released until EndReload
  // below; that puts "reloaded" ahead of the held lines.
  m_holding = false;
  if (m_json) {
    nlohmann::json refs = nlohmann::json::array();
    for (const SItemEdit& edit : edited) {
      refs.push_back({{"name", edit.m_name}, {"id", edit.m_uid}, {"change", edit.m_change}});
    }
    Event("reloaded", refs, {{"library", library}, {"edits", edits}});
  } else {
    Emit("reloaded " + TerminalText(library, kMessageLimit) + ": " + std::to_string(edits) +
         (edits == 1 ? " edit" : " edits") + (edited.empty() ? "" : ": " + EditsText(edited)));
  }
  EndReload();
}

void CWatchPrinter::FileError(const std::string& message) {
  // A failed reload must release the queue too, or later lines, the JSON error among them, would
  // stay held.
  EndReload();
  if (m_json) {
    Event("error", nlohmann::json::array(), {{"message", message}});
    return;
  }
  // The text form goes to stderr, apart from the status lines; the JSON form stays in the event
  // stream on stdout.
  std::fprintf(stderr, "velmora: %s (keeping the previous state)\n",
               TerminalText(message, kMessageLimit).c_str());
}

void CWatchPrinter::Ready(const std::vector<SItemState>& items) {
  std::size_t good = 0;
  nlohmann::json failed = nlohmann::json::array();
  for (const SItemState& item : items) {
    if (item.IsUpToDate()) {
      ++good;
    } else {
      // Whatever is not up to date counts as failed: 5 items with 3 good give "3 up to date, 2
      // failed". The JSON event lists just these failed items.
      failed.push_back(ItemRef(item.m_item));
    }
  }
  if (m_json) {
    Event("ready", failed, {{"up_to_date", good}, {"failed", items.size() - good}});
  } else {
    m_messages.PrintStopped();
    Emit("ready: " + std::to_string(good) + " up to date, " + std::to_string(items.size() - good) +
         " failed");
  }
}

void CWatchPrinter::Stopped(std::size_t left, std::size_t total) {
  if (m_json) {
    // Zero items left means the watch was idle when it ended, which is "stopped"; any other count
    // is "interrupted".
    Event(left == 0 ? "stopped" : "interrupted", nlohmann::json::array(),
          {{"left", left}, {"total", total}});
  } else if (left != 0) {
    Emit("interrupted: " + std::to_string(left) + " of " + std::to_string(total) + " items left");
  } else {
    Emit("stopped");
  }
}

}  // namespace velmora
