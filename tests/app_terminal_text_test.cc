// The text the command prints for names, messages and paths that come from
// its input: what is escaped, what is left alone, and where long text is cut.

#include <gtest/gtest.h>

#include <string>

#include "velmora/terminal_text.h"

namespace {

using velmora::TerminalText;

// Checks TerminalText against tables of input and exact expected output. The first table uses the
// default limit and fixes which characters pass unchanged and which become backslash escapes; the
// second passes a limit and fixes where the text is cut and what is appended.
TEST(TerminalTextTest, EscapesWhatCouldForgeALineOrDriveTheTerminal) {
  struct SCase {
    const char* m_what;
    std::string m_text;
    std::string m_shown;
  };
  const SCase cases[] = {
      {"plain text", "Compound 7: a_b-c.d", "Compound 7: a_b-c.d"},
      {"letters of other scripts",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x99\x82",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"a new line", "A\nfake: compiled", "A\\nfake: compiled"},
      {"a carriage return and a tab", "A\rB\tC", "A\\rB\\tC"},
      {"an escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"a backslash, so that no escape can be forged", "a\\nb", "a\\\\nb"},
      {"a C1 control (CSI)",
       "a\xc2\x9b"
       "31m",
       "a\\u009b31m"},
      {"the line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\u2028b"},
      {"a right-to-left override",
       "a\xe2\x80\xae"
       "b",
       "a\\u202eb"},
      {"a stray byte",
       "a\xff"
       "b",
       "a\\xffb"},
      {"a raw C1 byte",
       "a\x9b"
       "b",
       "a\\x9bb"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a sequence cut short", "a\xe2\x82", "a\\xe2\\x82"},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(TerminalText(c.m_text), c.m_shown) << c.m_what;
  }
}

TEST(TerminalTextTest, CutsLongTextAtAWholeCharacterAndSaysHowLongItWas) {
  struct SCase {
    const char* m_what;
    std::string m_text;
    std::size_t m_limit;
    std::string m_shown;
  };
  // Three bytes long: in "ab" + euro + "cd" a limit of 3 falls inside it, so it is kept whole and
  // 5 of the 7 bytes are shown. The limit counts input bytes, not printed ones: five new lines
  // fill a limit of 5 though they print as ten characters.
  const std::string euro = "\xe2\x82\xac";
  const SCase cases[] = {
      {"text at the limit", std::string(200, 'a'), 200, std::string(200, 'a')},
      {"text one byte over", std::string(201, 'a'), 200, std::string(200, 'a') + "...[201 bytes]"},
      {"a long name", std::string(1000000, 'n'), 200, std::string(200, 'n') + "...[1000000 bytes]"},
      {"a character across the limit", "ab" + euro + "cd", 3, "ab" + euro + "...[7 bytes]"},
      {"escapes within the limit", std::string(5, '\n') + "tail", 5, "\\n\\n\\n\\n\\n...[9 bytes]"},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(TerminalText(c.m_text, c.m_limit), c.m_shown) << c.m_what;
  }
}

}  // namespace
