/*
 * Walks down the chain of chosen subcommands, takes the first argument the parser left over, and
 * lets NearestName compare it with the option or subcommand names that are valid at that point.
 */
#include "velmora/usage_suggestion.h"

#include <CLI/CLI.hpp>

#include "velmora/nearest_name.h"

namespace velmora {

std::string UsageSuggestion(const CLI::App& app) {
  std::vector<const CLI::App*> commands{&app};
  while (!commands.back()->get_subcommands().empty()) {
    commands.push_back(commands.back()->get_subcommands().front());
  }
  std::vector<std::string> unexpected = app.remaining();
  for (const CLI::App* command : commands) {
    for (const std::string& argument : command->remaining()) unexpected.push_back(argument);
  }
  if (unexpected.empty()) return std::string();
  std::string typed = unexpected.front();
  std::vector<std::string> known;
  if (typed.size() > 1 && typed[0] == '-') {
    // "--jbos=4" is compared as "--jbos"; without an "=" find returns npos and substr keeps the
    // whole text.
    typed = typed.substr(0, typed.find('='));
    for (const CLI::App* command : commands) {
      for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
        for (const std::string& name : option->get_snames()) known.push_back("-" + name);
      }
    }
  } else {
    // The empty filter makes CLI11 list the defined subcommands, while the call without arguments
    // above lists just those that were parsed.
    for (const CLI::App* command : commands.back()->get_subcommands({})) {
      known.push_back(command->get_name());
    }
  }
  const std::string nearest = NearestName(typed, known);
  return nearest.empty() ? std::string() : "did you mean \"" + nearest + "\"?";
}

}  // namespace velmora
