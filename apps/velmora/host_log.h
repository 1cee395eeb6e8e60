#pragma once

// The command's own log on stderr, through spdlog: warnings by default,
// only errors with -q, what it does with -v (info) and, with -vv (debug),
// the tiers tried for each item and the time each step took. Lines read
// "velmora: LEVEL: TEXT" ("velmora: warning: ..."). The level is the "log"
// setting (velmora/setting_table.h). Any thread: spdlog's logger is safe to
// share.

#include <spdlog/logger.h>

#include <string>

namespace velmora {

// Sets the level from its name: error, warn, info or debug (a checked
// setting, see velmora/setting_table.h).
void SetLogLevel(const std::string& level);
// The command's logger.
spdlog::logger& Log();

}  // namespace velmora
