#pragma once

// CWatchPrinter: what `watch` shows. As text, one line per event ("Scale:
// queued", "Scale: up to date (compiled)", "reloaded FILE: 1 edit: Offset
// edited", "ready: 2 up to date, 0 failed", ...), compiler messages on
// stderr. With json, one JSON object per line instead, each with
// "schema_version", "time" (UTC, ISO 8601 with milliseconds), "event" and
// the "items" it concerns. Every line is flushed at once, so that a reader
// of a pipe sees it when it happens; the status changes that a reload causes
// while it is applied follow its "reloaded" line. Main thread only.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora/binarization_session.h"
#include "velmora/library_edits.h"
#include "velmora/message_report.h"

namespace velmora {

class CWatchPrinter final : public IItemEvents {
 public:
  // The library names the items in messages; it must outlive the printer.
  CWatchPrinter(bool json, const ondrel::datamodel::CMasterItemLibrary& library)
      : m_json(json), m_messages(library) {}

  void OnStatusChanged(const SItemState& item) override;
  void OnSettled(const SItemState& item) override;

  // Holds the lines of status changes until Reloaded or FileError.
  void BeginReload() { m_holding = true; }
  void Watching(const std::string& library, const std::vector<SItemState>& items);
  // Handles made for items the file added, or dropped with items it removed.
  void Followed(const char* event, const std::vector<SCompoundChoice>& items);
  void Reloaded(const std::string& library, std::size_t edits,
                const std::vector<SItemEdit>& edited);
  // The file cannot be loaded now; the previous state stays. Ends a reload
  // like Reloaded.
  void FileError(const std::string& message);
  void Ready(const std::vector<SItemState>& items);
  void Stopped(std::size_t left, std::size_t total);

 private:
  // Prints the line and a newline (or holds it during a reload).
  void Emit(std::string line);
  void EndReload();
  void Event(const char* event, nlohmann::json items, nlohmann::json fields = {});

  const bool m_json;
  bool m_holding = false;
  std::vector<std::string> m_held;  // lines held during a reload
  CMessageReport m_messages;        // of the items served since the last ready
};

}  // namespace velmora
