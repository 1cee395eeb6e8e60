#include "velmora/platform_names.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "velmora/command_error.h"

namespace velmora {
namespace {

// Indexed by platform number - 1.
const char* const kPlatformNames[] = {
    "Win32",          "Win64",          "Xbox",      "Xbox360",   "PS2",
    "PS3_PPU",        "PS3_SPU",        "PSP",       "Linux32",   "Linux64",
    "GCN",            "Wii",            "FreeBSD32", "FreeBSD64", "MacOSX32_PowerPC",
    "MacOSX32_Intel", "MacOSX64_Intel", "PSP2",      "Apple_iOS", "CYGWIN32",
    "CYGWIN64"};
constexpr int kPlatformCount = static_cast<int>(sizeof kPlatformNames / sizeof kPlatformNames[0]);

const ondrel::compiler::TargetLanguage::Enum kLanguages[] = {
    ondrel::compiler::TargetLanguage::kVM};

}  // namespace

int ParsePlatformName(const std::string& name) {
  for (int i = 0; i < kPlatformCount; ++i) {
    if (boost::algorithm::iequals(name, kPlatformNames[i])) return i + 1;
  }
  throw CInputError("unknown platform \"" + name + "\" (one of: " +
                    boost::algorithm::join(PlatformNames(), ", ") + ")");
}

std::string PlatformNameOf(int platform) {
  return platform >= 1 && platform <= kPlatformCount ? kPlatformNames[platform - 1] : "Unknown";
}

std::vector<std::string> PlatformNames() {
  return std::vector<std::string>(std::begin(kPlatformNames), std::end(kPlatformNames));
}

ondrel::compiler::TargetLanguage::Enum ParseLanguageName(const std::string& name) {
  std::vector<std::string> known;
  for (auto language : kLanguages) {
    const char* text = ondrel::compiler::TargetLanguage::ToShortString(language);
    if (boost::algorithm::iequals(name, text)) return language;
    known.push_back(text);
  }
  throw CInputError("unknown target language \"" + name + "\" (one of: " +
                    boost::algorithm::join(known, ", ") + ")");
}

}  // namespace velmora
