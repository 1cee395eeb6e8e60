#pragma once

// CProgressPrinter: what `binarize` shows while it runs. On a terminal one
// progress line, rewritten in place at most ten times a second (done /
// total, from cache, compiled, failed, elapsed, rate, time left), without
// escape sequences when TERM is dumb or NO_COLOR is set (a carriage return
// and spaces then); when the output is not a terminal one plain line per
// item as it is served; in JSON mode nothing (the command prints one
// document at the end). Messages of the items go to stderr as
// "ITEM: LEVEL: TEXT" lines, an error found in a dependency once
// (CMessageReport). The summary names the failed items. With explain, each compiled item also gets
// its line on a terminal, with why it was compiled. Main thread only.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "velmora/binarization_session.h"
#include "velmora/message_report.h"

namespace velmora {

// eBareTerminal: a terminal that is to get no escape sequences.
enum class EOutputMode { eTerminal, ePlain, eJson, eBareTerminal };

// eJson when asked; else ePlain when output is not a terminal; else
// eBareTerminal when term is "dumb" or noColor is set (NO_COLOR, any value
// but empty), else eTerminal.
EOutputMode ChooseOutputMode(bool json, bool isTerminal, const char* term, const char* noColor);
// The same for standard output and the environment.
EOutputMode ChooseOutputMode(bool json);

struct SSummary {
  std::size_t m_total = 0;  // compounds chosen, with or without a handle yet
  std::size_t m_fromCache = 0;
  std::size_t m_compiled = 0;
  std::size_t m_shared = 0;
  std::size_t m_failed = 0;                // served with an invalid result, or withdrawn
  std::vector<std::string> m_failedNames;  // their names, in the items' order (Of leaves it empty)
  double m_seconds = 0.0;
  bool m_interrupted = false;

  static SSummary Of(const std::vector<SItemState>& items, std::size_t total, double seconds);
  // The names of the items Of counts as failed.
  static std::vector<std::string> FailedNames(const std::vector<SItemState>& items);
  std::size_t Done() const { return m_fromCache + m_compiled + m_shared + m_failed; }
  // Items not served: still waiting, or never asked for (an interrupt).
  std::size_t Left() const { return m_total > Done() ? m_total - Done() : 0; }
};

// Whether every item is a compound: the texts then say "compounds", else
// "items".
bool AllCompounds(const std::vector<SItemState>& items);

// The progress line: "[done/total] N from cache, N compiled, N failed,
// S s", then the rate and the time left once an item is done.
std::string ProgressText(const SSummary& summary);

class CProgressPrinter final : public IItemEvents {
 public:
  using Clock = std::chrono::steady_clock;
  // clock: the time, for the redraw limit and the figures.
  // The library names the items in messages; it must outlive the printer.
  CProgressPrinter(EOutputMode mode, const ondrel::datamodel::CMasterItemLibrary& library,
                   bool explain = false, std::function<Clock::time_point()> clock = Clock::now);
  // The items the progress line counts (the session's, which outlive it),
  // and how many there will be: the session may still be adding them.
  void Attach(const std::vector<SItemState>& items, std::size_t total) {
    m_items = &items;
    m_total = total;
  }

  void OnStatusChanged(const SItemState& item) override;
  void OnSettled(const SItemState& item) override;
  // Rewrites the progress line (on a terminal) when it is gone or 0.1 s old.
  void Tick();
  // Ends the progress line and prints the summary (not in JSON mode).
  void Finish(const SSummary& summary);
  double Elapsed() const;

 private:
  bool OnTerminal() const;
  void DrawProgress();
  void ClearProgress();

  const EOutputMode m_mode;
  const bool m_explain;
  const std::function<Clock::time_point()> m_clock;
  const std::vector<SItemState>* m_items = nullptr;  // not owned
  std::size_t m_total = 0;
  const Clock::time_point m_start;
  Clock::time_point m_lastDraw;
  bool m_progressShown = false;
  std::size_t m_shownWidth = 0;  // of the line on screen, for eBareTerminal
  CMessageReport m_messages;
};

// "ITEM: LEVEL: TEXT" lines on stderr for every message the item holds.
void PrintItemMessages(const SItemState& item,
                       const ondrel::datamodel::CMasterItemLibrary& library);

}  // namespace velmora
