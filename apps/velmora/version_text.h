#pragma once

// What `velmora --version` prints: the command's version, the plug-in's
// (read from the plug-in library through its zebPluginVersion entry, without
// registering it), the graph compiler's and its back end's versions (which
// go into every stamp), and the C++ compiler the command was built with.
// Main thread.

#include <string>

namespace velmora {

// pluginPath: the plug-in to ask; one that cannot be loaded is said so.
std::string VersionText(const std::string& pluginPath);

}  // namespace velmora
