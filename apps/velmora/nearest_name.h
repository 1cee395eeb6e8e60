#pragma once

// The name a user most likely meant when typing one that does not exist
// (a subcommand, an option, a configuration key): the known name fewest
// edits away (a character added, dropped or changed, or two swapped), when that is at most a third
// of its length (at least one edit, at most three). Main thread.

#include <string>
#include <vector>

namespace velmora {

// Empty when no known name is close enough.
std::string NearestName(const std::string& typed, const std::vector<std::string>& known);
// " (did you mean \"NAME\"?)", or empty when no known name is close enough.
std::string SuggestionText(const std::string& typed, const std::vector<std::string>& known);

}  // namespace velmora
