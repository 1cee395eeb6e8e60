#pragma once

// How subcommands hook into main: each Add...Command function adds its
// CLI11 subcommand with its options and, when that subcommand is chosen,
// stores in `action` the work to run after parsing, which returns the exit
// status. Main thread.

#include <functional>
#include <memory>

namespace CLI {
class App;
}  // namespace CLI

namespace velmora {

class CSettingSources;

using CommandAction = std::function<int()>;

void AddBinarizeCommand(CLI::App& app, CommandAction& action);
void AddWatchCommand(CLI::App& app, CommandAction& action);
void AddRunCommand(CLI::App& app, CommandAction& action);
void AddInspectCommand(CLI::App& app, CommandAction& action);
void AddSelftestCommand(CLI::App& app, CommandAction& action);
void AddCacheCommand(CLI::App& app, CommandAction& action);
// `velmora config` prints the sources that main fills in after parsing.
void AddConfigCommand(CLI::App& app, CommandAction& action,
                      const std::shared_ptr<const CSettingSources>& sources);

}  // namespace velmora
