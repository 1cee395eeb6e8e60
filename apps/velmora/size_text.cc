/*
 * Converts size and duration texts to whole numbers, and byte counts back to text. Both parsers
 * cut the text with Split, look up the unit, and throw a CInputError naming the setting when unit,
 * number or range is wrong. Size units are powers of 1024 in both directions, but ByteSizeText
 * rounds and puts a blank before the unit, which ParseByteSize refuses, so its output is for
 * reading only.
 */
#include "velmora/size_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "velmora/command_error.h"

namespace velmora {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits "12.5GiB" into the number's text and the unit's (lower case).
void Split(const std::string& text, std::string& number, std::string& unit) {
  // Stops at the first character that is neither digit nor point, so "-5" leaves an empty number,
  // which both parsers refuse.
  std::size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
    ++i;
  }
  number = text.substr(0, i);
  unit = Lower(text.substr(i));
}

CInputError BadSetting(const std::string& setting, const std::string& text, const char* what) {
  return CInputError(setting + ": \"" + text + "\" is not " + what);
}

}  // namespace

std::uint64_t ParseByteSize(const std::string& text, const std::string& setting) {
  std::string number, unit;
  Split(text, number, unit);
  // -1 marks an unknown unit. "k", "kb" and "kib" all give a shift of 10, "g" gives 30.
  int shift = unit.empty() || unit == "b" ? 0 : -1;
  const std::string prefixes = "kmgt";
  const std::size_t prefix = unit.empty() ? std::string::npos : prefixes.find(unit[0]);
  if (prefix != std::string::npos &&
      (unit.size() == 1 || unit.substr(1) == "b" || unit.substr(1) == "ib")) {
    shift = 10 * static_cast<int>(prefix + 1);
  }
  // Digits, with at most one point between digits.
  const bool wellFormed = !number.empty() && number.front() != '.' && number.back() != '.' &&
                          std::count(number.begin(), number.end(), '.') <= 1;
  if (shift < 0 || !wellFormed) {
    throw BadSetting(setting, text, "a size (bytes, or a number with K, M, G or T)");
  }
  const long double value = std::strtold(number.c_str(), nullptr) * std::ldexp(1.0L, shift);
  // Must come before the cast, which is undefined for a value outside the target's range. "1.5k"
  // is 1.5 * 1024 = 1536.
  if (value >= std::ldexp(1.0L, 64)) throw BadSetting(setting, text, "a size that fits");
  return static_cast<std::uint64_t>(value);  // a fraction of a byte goes
}

std::int64_t ParseDurationSeconds(const std::string& text, const std::string& setting) {
  std::string number, unit;
  Split(text, number, unit);
  // Zero marks an unknown unit and is refused before it is used as a divisor below.
  std::int64_t scale = 0;
  for (const auto& known :
       {std::make_pair("", 1), std::make_pair("s", 1), std::make_pair("m", 60),
        std::make_pair("h", 3600), std::make_pair("d", 86400), std::make_pair("w", 604800)}) {
    if (unit == known.first) scale = known.second;
  }
  if (scale == 0 || number.empty() || number.find('.') != std::string::npos) {
    throw BadSetting(setting, text, "a duration (a whole number with s, m, h, d or w)");
  }
  // strtoull reports overflow through errno and never clears it, so an old error would look like a
  // new one.
  errno = 0;
  const unsigned long long value = std::strtoull(number.c_str(), nullptr, 10);
  // Dividing the limit by the scale tests the product without overflowing it; "2w" passes and
  // gives 2 * 604800 = 1209600.
  if (errno != 0 ||
      value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max() / scale)) {
    throw BadSetting(setting, text, "a duration that fits");
  }
  return static_cast<std::int64_t>(value) * scale;
}

std::string ByteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so the largest count prints as "16.0 EiB"; 1536 prints as "1.5 KiB".
  while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace velmora
