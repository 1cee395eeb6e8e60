#pragma once

// Sizes and durations as the user writes them on the command line and in
// the environment, and sizes as the command prints them.
//   size:     a number of bytes, optionally with a fraction and a unit K, M,
//             G or T (powers of 1024; "KB", "KiB", "k" and "B" alone too):
//             "5G", "1.5GiB", "500M", "1048576"
//   duration: a whole number with a unit s, m, h, d or w ("30d", "12h"); a
//             number alone is seconds
// Bad text is a CInputError that names the setting and the text.

#include <cstdint>
#include <string>

namespace velmora {

std::uint64_t ParseByteSize(const std::string& text, const std::string& setting);
std::int64_t ParseDurationSeconds(const std::string& text, const std::string& setting);
// "512 B", "1.5 KiB", "5.0 GiB".
std::string ByteSizeText(std::uint64_t bytes);

}  // namespace velmora
