/*
 * Turns the state of a run's items into a progress line, lines for single items and a closing
 * summary. The event callbacks lead to Tick, which recounts the attached items through
 * SSummary::Of and redraws one line in place, while OnSettled and Finish erase that line before
 * they print. m_progressShown and m_shownWidth record what is on screen, so drawing and erasing
 * must stay within DrawProgress and ClearProgress. Attach must come before a line can appear, and
 * Finish comes last, with a summary its caller has completed.
 */
#include "velmora/progress_printer.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "velmora/message_text.h"
#include "velmora/miss_reason_text.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

// How many failed items the summary names.
constexpr std::size_t kFailedNamesShown = 20;

}  // namespace

EOutputMode ChooseOutputMode(bool json, bool isTerminal, const char* term, const char* noColor) {
  if (json) return EOutputMode::eJson;
  if (!isTerminal) return EOutputMode::ePlain;
  // A null term, from an unset TERM, does not count as dumb.
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  const bool noEscapes = noColor != nullptr && *noColor != '\0';
  return dumb || noEscapes ? EOutputMode::eBareTerminal : EOutputMode::eTerminal;
}

EOutputMode ChooseOutputMode(bool json) {
  return ChooseOutputMode(json, isatty(STDOUT_FILENO) == 1, std::getenv("TERM"),
                          std::getenv("NO_COLOR"));
}

std::string ProgressText(const SSummary& s) {
  char text[256];
  // Shared results are added to the compiled figure here, so that the three counts add up to
  // Done().
  int length = std::snprintf(
      text, sizeof text, "[%zu/%zu] %zu from cache, %zu compiled, %zu failed, %.1f s", s.Done(),
      s.m_total, s.m_fromCache, s.m_compiled + s.m_shared, s.m_failed, s.m_seconds);
  // snprintf returns the length it wanted, so a length of 256 or more means the text was cut and
  // text + length would point past the buffer. The other tests keep both divisions from a zero
  // divisor. Example: 40 of 100 items in 8.0 s give 5.0 items/s, and the 60 left give "about 12 s
  // left".
  if (s.Done() > 0 && s.m_seconds > 0.0 && length > 0 && length < static_cast<int>(sizeof text)) {
    const double rate = static_cast<double>(s.Done()) / s.m_seconds;
    const double left = static_cast<double>(s.Left()) / rate;
    std::snprintf(text + length, sizeof text - length, ", %.1f items/s, about %.0f s left", rate,
                  left);
  }
  return text;
}

SSummary SSummary::Of(const std::vector<SItemState>& items, std::size_t total, double seconds) {
  SSummary summary;
  summary.m_total = total;
  summary.m_seconds = seconds;
  for (const SItemState& item : items) {
    // Items still waiting enter no counter and so show up in Left().
    if (!item.m_settled) continue;
    // Tested before the origin, so a compiled but invalid item counts as failed and not as
    // compiled. Each settled item thus enters one counter at most, which Done() relies on when it
    // adds them up.
    if (!item.m_valid || item.m_origin == EOrigin::eNone) {
      ++summary.m_failed;
      continue;
    }
    switch (item.m_origin) {
      case EOrigin::eCache:
        ++summary.m_fromCache;
        break;
      case EOrigin::eCompilation:
        ++summary.m_compiled;
        break;
      case EOrigin::eOtherHandle:
        ++summary.m_shared;
        break;
      case EOrigin::eNone:
        break;  // counted as failed above
    }
  }
  return summary;
}

// An empty list gives true, so a run without items speaks of "compounds".
bool AllCompounds(const std::vector<SItemState>& items) {
  for (const SItemState& item : items) {
    if (item.m_item.m_id.GetType() != ondrel::datamodel::OndrelType::gCompound) return false;
  }
  return true;
}

std::vector<std::string> SSummary::FailedNames(const std::vector<SItemState>& items) {
  std::vector<std::string> names;
  for (const SItemState& item : items) {
    // Must stay the same test as in Of, or the names would not match the m_failed count.
    if (item.m_settled && (!item.m_valid || item.m_origin == EOrigin::eNone)) {
      names.push_back(item.m_item.m_name);
    }
  }
  return names;
}

void PrintItemMessages(const SItemState& item,
                       const ondrel::datamodel::CMasterItemLibrary& library) {
  // Item names are put into the text before TerminalText runs, so that names from the library pass
  // through it too.
  for (const SMessage& message : MessagesOf(item)) {
    std::fprintf(stderr, "%s: %s: %s\n", TerminalText(item.m_item.m_name).c_str(),
                 message.m_level.c_str(),
                 TerminalText(WithItemNames(message.m_text, library), kMessageLimit).c_str());
  }
}

// m_start calls m_clock, which works because the class declares m_clock first; members are
// initialized in the order of their declaration.
CProgressPrinter::CProgressPrinter(EOutputMode mode,
                                   const ondrel::datamodel::CMasterItemLibrary& library,
                                   bool explain, std::function<Clock::time_point()> clock)
    : m_mode(mode),
      m_explain(explain),
      m_clock(std::move(clock)),
      m_start(m_clock()),
      m_messages(library) {}

double CProgressPrinter::Elapsed() const {
  return std::chrono::duration<double>(m_clock() - m_start).count();
}

bool CProgressPrinter::OnTerminal() const {
  return m_mode == EOutputMode::eTerminal || m_mode == EOutputMode::eBareTerminal;
}

void CProgressPrinter::OnStatusChanged(const SItemState&) { Tick(); }

void CProgressPrinter::OnSettled(const SItemState& item) {
  if (m_mode == EOutputMode::eJson) return;
  const bool explained = m_explain && item.m_origin == EOrigin::eCompilation;
  const bool printsLine = m_mode == EOutputMode::ePlain || explained;
  const std::vector<SMessage> messages = MessagesOf(item);
  // The progress line goes only for what is printed; otherwise it is
  // redrawn when it is due.
  if (printsLine || !messages.empty()) ClearProgress();
  if (printsLine) {
    const std::string name = TerminalText(item.m_item.m_name);
    const std::string why =
        explained ? ": " + TerminalText(MissReasonText(item.m_missReason), kMessageLimit) : "";
    // Without an origin there is nothing to put in brackets. In the other branches `why` is empty
    // unless the item was compiled and explain is on, so it can be appended without a test.
    if (!item.m_valid && item.m_origin == EOrigin::eNone) {
      std::printf("%s: failed\n", name.c_str());
    } else if (!item.m_valid) {
      std::printf("%s: failed (%s)%s\n", name.c_str(), OriginText(item.m_origin), why.c_str());
    } else if (item.m_origin == EOrigin::eCompilation) {
      std::printf("%s: compiled (%.1f ms)%s\n", name.c_str(), item.m_compileSeconds * 1000.0,
                  why.c_str());
    } else {
      std::printf("%s: %s\n", name.c_str(), OriginText(item.m_origin));
    }
    // Flushed so that the item's line is out before its messages go to stderr.
    std::fflush(stdout);
  }
  m_messages.Print(item, messages);
  // If the progress line was cleared above, Tick redraws it at once, whatever the time since the
  // last draw.
  Tick();
}

void CProgressPrinter::Tick() {
  if (!OnTerminal()) return;
  // Redrawn at most ten times a second, however many items change.
  if (!m_progressShown || m_clock() - m_lastDraw >= std::chrono::milliseconds(100)) {
    DrawProgress();
  }
}

void CProgressPrinter::DrawProgress() {
  // Before Attach there is nothing to count; m_progressShown stays false, so the next Tick tries
  // again.
  if (m_items == nullptr) return;
  const std::string text = ProgressText(SSummary::Of(*m_items, m_total, Elapsed()));
  if (m_mode == EOutputMode::eTerminal) {
    std::printf("\r\033[K%s", text.c_str());
  } else {
    // Spaces cover what is left of a longer line.
    const int pad = m_shownWidth > text.size() ? static_cast<int>(m_shownWidth - text.size()) : 0;
    // After a line of 60 characters, a text of 55 gets 5 spaces; the width kept is then 55,
    // because the spaces need no covering later.
    std::printf("\r%s%*s", text.c_str(), pad, "");
    m_shownWidth = text.size();
  }
  std::fflush(stdout);
  m_progressShown = true;
  m_lastDraw = m_clock();
}

void CProgressPrinter::ClearProgress() {
  // Plain and JSON modes return here each time, since Tick does not draw for them; their output
  // gets no carriage returns or escapes.
  if (!m_progressShown) return;
  if (m_mode == EOutputMode::eTerminal) {
    std::printf("\r\033[K");
  } else {
    // The second carriage return puts the cursor back at the start, so that the next text does not
    // begin after the spaces.
    std::printf("\r%*s\r", static_cast<int>(m_shownWidth), "");
    m_shownWidth = 0;
  }
  std::fflush(stdout);
  m_progressShown = false;
}

void CProgressPrinter::Finish(const SSummary& s) {
  if (m_mode == EOutputMode::eJson) return;
  ClearProgress();
  std::fflush(stdout);
  m_messages.PrintStopped();
  std::printf("%zu %s: %zu compiled, %zu from cache, %zu shared, %zu failed in %.2f s\n", s.m_total,
              m_items == nullptr || AllCompounds(*m_items) ? "compounds" : "items", s.m_compiled,
              s.m_fromCache, s.m_shared, s.m_failed, s.m_seconds);
  // The names are the caller's to fill in from FailedNames; if left empty, this line is missing
  // even when m_failed is not 0.
  if (!s.m_failedNames.empty()) {
    std::vector<std::string> names;
    for (const std::string& name : s.m_failedNames) names.push_back(TerminalText(name));
    std::printf("failed: %s\n", JoinCapped(names, kFailedNamesShown).c_str());
  }
  // With 70 of 100 items done this reads "interrupted: 30 of 100 items left".
  if (s.m_interrupted) std::printf("interrupted: %zu of %zu items left\n", s.Left(), s.m_total);
  // The test for a total above 0 keeps an empty run from reporting that all 0 were served.
  if (s.m_total > 0 && s.m_fromCache == s.m_total) {
    std::printf("all %zu served from the cache\n", s.m_total);
  }
  std::fflush(stdout);
}

}  // namespace velmora
