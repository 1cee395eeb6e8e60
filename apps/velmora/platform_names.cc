/*
 * Translates between platform or language names and their numbers or enum values. Both parsers try
 * each known name without regard to case and, when none fits, throw an error that lists the
 * choices.
 */
#include "velmora/platform_names.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "compiler/platform_description.h"
#include "velmora/command_error.h"

namespace velmora {
namespace {

// ParseLanguageName accepts just these, and its error message is built from the same list.
const ondrel::compiler::TargetLanguage::Enum kLanguages[] = {ondrel::compiler::TargetLanguage::kVM};

}  // namespace

int ParsePlatformName(const std::string& name) {
  // Platform numbers start at 1 and include kPlatformCount, so 0 is never returned.
  for (int platform = 1; platform <= Vusk::kPlatformCount; ++platform) {
    if (boost::algorithm::iequals(name, Vusk::GetPlatformName(platform))) return platform;
  }
  throw CInputError("unknown platform \"" + name +
                    "\" (one of: " + boost::algorithm::join(PlatformNames(), ", ") + ")");
}

std::vector<std::string> PlatformNames() {
  std::vector<std::string> names;
  for (int platform = 1; platform <= Vusk::kPlatformCount; ++platform) {
    names.push_back(Vusk::GetPlatformName(platform));
  }
  return names;
}

ondrel::compiler::TargetLanguage::Enum ParseLanguageName(const std::string& name) {
  std::vector<std::string> known;
  for (auto language : kLanguages) {
    const char* text = ondrel::compiler::TargetLanguage::ToShortString(language);
    if (boost::algorithm::iequals(name, text)) return language;
    // The throw is reached only after every language was tried, so the list is complete by then.
    known.push_back(text);
  }
  throw CInputError("unknown target language \"" + name +
                    "\" (one of: " + boost::algorithm::join(known, ", ") + ")");
}

}  // namespace velmora
