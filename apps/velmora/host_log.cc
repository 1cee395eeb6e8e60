#include "velmora/host_log.h"

#include <spdlog/sinks/stdout_sinks.h>

namespace velmora {

spdlog::logger& Log() {
  // Unsynchronised writes to stderr would interleave: the _mt sink locks.
  static spdlog::logger logger = [] {
    spdlog::logger made("velmora", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    made.set_pattern("velmora: %l: %v");
    made.set_level(spdlog::level::warn);
    made.flush_on(spdlog::level::trace);
    return made;
  }();
  return logger;
}

void SetLogLevel(const std::string& level) { Log().set_level(spdlog::level::from_str(level)); }

}  // namespace velmora
