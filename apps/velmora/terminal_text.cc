#include "velmora/terminal_text.h"

#include <cstdio>

namespace velmora {
namespace {

// The length of the valid UTF-8 sequence that text starts with, with its
// code point in code; 0 when the first byte starts none (a stray or
// overlong byte, a cut sequence, a surrogate, a code point past U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Whether a code point of two or more bytes is shown as an escape: the C1
// controls, the line and paragraph separators, the bidirectional marks,
// embeddings, overrides and isolates.
bool IsHiddenControl(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void AppendEscape(std::string& out, const char* format, unsigned int value) {
  char escape[16];  // room for any unsigned int, so no escape is cut
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::string TerminalText(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  std::size_t at = 0;
  while (at < text.size() && at < limit) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), code);
    if (length == 0) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\\') {
      out += "\\\\";
    } else if (code < 0x20 || code == 0x7F) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned int>(code));
    } else if (IsHiddenControl(code)) {
      AppendEscape(out, "\\u%04x", static_cast<unsigned int>(code));
    } else {
      out.append(text.data() + at, length);
    }
    at += length;
  }
  if (at < text.size()) out += "...[" + std::to_string(text.size()) + " bytes]";
  return out;
}

std::string JoinCapped(const std::vector<std::string>& parts, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < parts.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += parts[i];
  }
  if (parts.size() > shown) text += " and " + std::to_string(parts.size() - shown) + " more";
  return text;
}

}  // namespace velmora
