#pragma once

// The names of target platforms and languages as the command line takes
// them. Platform numbers are those of Vusk::PlatformDescription::m_platform
// (the numbers cache file names are made from); names match case-blind.

#include <string>
#include <vector>

#include "compiler/target_language.h"

namespace velmora {

// The platform number of `name`; throws CInputError naming the choices.
int ParsePlatformName(const std::string& name);
std::vector<std::string> PlatformNames();

// The language of `name` (its short text, e.g. "vm"); throws CInputError.
ondrel::compiler::TargetLanguage::Enum ParseLanguageName(const std::string& name);

}  // namespace velmora
