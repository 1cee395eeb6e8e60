// The progress line of `velmora binarize` on a terminal: which terminals get
// escape sequences, what the line says, and that it is redrawn at most ten
// times a second however fast items are served (a clock the test moves).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/progress_printer.h"

namespace velmora {
namespace {

// Checks the progress display in three steps: how the output mode is chosen, what text a summary
// gives, and when the printer redraws. The redraw test moves its own clock and settles items in
// place, reporting each through OnSettled; Tick then draws only if enough time has passed, and
// Finish ends the display.
TEST(ProgressPrinterTest, OnlyAFullTerminalGetsEscapeSequences) {
  const struct {
    bool m_json;
    bool m_terminal;
    // Null stands for an unset variable. An unset TERM still gives eTerminal, while "dumb" gives
    // eBareTerminal.
    const char* m_term;
    const char* m_noColor;
    EOutputMode m_mode;
  } cases[] = {
      {false, true, "xterm-256color", nullptr, EOutputMode::eTerminal},
      {false, true, nullptr, nullptr, EOutputMode::eTerminal},
      {false, true, "xterm", "", EOutputMode::eTerminal},  // NO_COLOR empty: not set
      {false, true, "dumb", nullptr, EOutputMode::eBareTerminal},
      {false, true, "xterm", "1", EOutputMode::eBareTerminal},
      {false, false, "xterm", nullptr, EOutputMode::ePlain},
      {true, true, "xterm", nullptr, EOutputMode::eJson},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseOutputMode(c.m_json, c.m_terminal, c.m_term, c.m_noColor), c.m_mode)
        << (c.m_term ? c.m_term : "(no TERM)") << " NO_COLOR=" << (c.m_noColor ? c.m_noColor : "");
  }
}

TEST(ProgressPrinterTest, TheLineHasTheRateAndTheTimeLeftOnceAnItemIsDone) {
  SSummary summary;
  summary.m_total = 40;
  summary.m_seconds = 5.0;
  // With nothing done there is no rate to divide by, so the line ends at the elapsed time.
  EXPECT_EQ(ProgressText(summary), "[0/40] 0 from cache, 0 compiled, 0 failed, 5.0 s");
  summary.m_compiled = 8;
  summary.m_fromCache = 2;
  // 8 + 2 = 10 items in 5.0 s is 2.0 items/s, and the 30 left take 30 / 2.0 = 15 s.
  EXPECT_EQ(ProgressText(summary),
            "[10/40] 2 from cache, 8 compiled, 0 failed, 5.0 s, 2.0 items/s, about 15 s left");
}

class ProgressRedrawTest : public ::testing::TestWithParam<EOutputMode> {
 protected:
  // Serves `count` items at the clock's present time; returns what was printed.
  std::string ServeAll(CProgressPrinter& printer, std::size_t count) {
    ::testing::internal::CaptureStdout();
    // Starts at item 0 on every call, and count must not exceed the size of m_items.
    for (std::size_t i = 0; i < count; ++i) {
      m_items[i].m_settled = true;
      m_items[i].m_valid = true;
      m_items[i].m_origin = EOrigin::eCompilation;
      printer.OnSettled(m_items[i]);
    }
    return ::testing::internal::GetCapturedStdout();
  }

  // The printer's clock reads this through the lambda given to its constructor, so time stands
  // still until the test adds to it.
  CProgressPrinter::Clock::time_point m_now;
  std::vector<SItemState> m_items = std::vector<SItemState>(100);
};

TEST_P(ProgressRedrawTest, AtMostTenTimesASecondAndOnlyWhereEscapesAreWanted) {
  const auto library = ondrel::datamodel::CMasterItemLibrary::Create("progress");
  CProgressPrinter printer(GetParam(), *library, false, [this] { return m_now; });
  printer.Attach(m_items, m_items.size());
  const std::string burst = ServeAll(printer, 50);
  // All 50 items settle at one instant, so only one of them may cause a draw.
  EXPECT_EQ(std::count(burst.begin(), burst.end(), '\r'), 1) << burst;  // one draw

  m_now += std::chrono::milliseconds(99);
  ::testing::internal::CaptureStdout();
  printer.Tick();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // 99 + 1 = 100 ms since the draw, the shortest gap that ten draws a second allow.
  m_now += std::chrono::milliseconds(1);
  ::testing::internal::CaptureStdout();
  printer.Tick();
  printer.Finish(SSummary::Of(m_items, m_items.size(), printer.Elapsed()));
  const std::string later = ::testing::internal::GetCapturedStdout();
  // The count has caught up with items whose own redraws were held back.
  EXPECT_NE(later.find("[50/100]"), std::string::npos) << later;

  const bool escapes = GetParam() == EOutputMode::eTerminal;
  // Checked both ways: eTerminal must print at least one escape, eBareTerminal none.
  EXPECT_EQ((burst + later).find('\033') != std::string::npos, escapes) << burst << later;
}

INSTANTIATE_TEST_SUITE_P(Terminals, ProgressRedrawTest,
                         ::testing::Values(EOutputMode::eTerminal, EOutputMode::eBareTerminal));

}  // namespace
}  // namespace velmora
