#pragma once

// After CLI11 refused an argument it did not expect: the subcommand or
// option the user most likely meant, as a line to print below CLI11's own
// message. A word is matched against the subcommands of the deepest
// subcommand chosen, an option (without its "=VALUE") against the options
// of the chosen subcommands and the top level. Main thread.

#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace velmora {

// "did you mean \"binarize\"?", or empty when nothing is close.
std::string UsageSuggestion(const CLI::App& app);

}  // namespace velmora
