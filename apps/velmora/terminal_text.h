#pragma once

// Text from outside the command (item and node names, compiler messages,
// paths, the errors that quote them) made fit to print as plain text: every
// control character and every byte that is not valid UTF-8 is shown as an
// escape, so that the text can neither start a line of its own nor drive the
// terminal, and a backslash is doubled, so that no escape can be forged.
// Text longer than a limit is cut and says how long it was. JSON output
// needs none of this: the JSON writer escapes.
//
// The escapes: \n, \r, \t and \\ as such; the other C0 controls, DEL and
// bytes outside valid UTF-8 as \xHH; the C1 controls, the line and paragraph
// separators and the bidirectional format characters (which reorder what a
// line shows) as \uHHHH.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Limits, in bytes of the text before escaping.
constexpr std::size_t kNameLimit = 200;      // a name of an item, a node, an input
constexpr std::size_t kMessageLimit = 4000;  // a message, a path, an error text

// The escaped text; when text is longer than limit bytes, its first limit
// bytes (up to a whole character) followed by "...[N bytes]", N being the
// length of text.
std::string TerminalText(std::string_view text, std::size_t limit = kNameLimit);

// The parts joined by ", ", at most `shown` of them, then " and N more".
// The parts are used as they are: escape text from the input first.
std::string JoinCapped(const std::vector<std::string>& parts, std::size_t shown = 10);

}  // namespace velmora
