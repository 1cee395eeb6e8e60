#pragma once

// The settings that several subcommands share, filled by CLI11 from the
// command line and, for what it leaves out, from the environment and the
// configuration files (velmora/setting_sources.h): how the plug-in is
// loaded and started, where the cache is, and what the compiles are for.
// Plain records; main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/binarization_options.h"
#include "velmora/remote_settings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace velmora {

struct SHostSettings {
  std::string m_pluginPath;            // empty: $VELMORA_PLUGIN, else the installed one beside this
                                       // host (../lib), else the one built with it
  unsigned int m_threads = 0;          // 0: one per processor core
  bool m_noMessages = false;           // keep VELMORA_ENABLE_GRAPH_EDITING unset
  std::vector<std::string> m_modules;  // modules to load after the plug-in, in order

  std::string ResolvePluginPath() const;
  unsigned int ResolveThreadCount() const;
};

struct SCacheSettings {
  std::string m_root;                      // empty: the user's cache folder
  std::vector<std::string> m_readFolders;  // searched after the root's folder, in order
  bool m_disabled = false;
  std::string m_maxSize;     // empty: the plug-in's default
  SRemoteSettings m_remote;  // the team cache, after the folders

  // $XDG_CACHE_HOME, else ~/.cache (an absolute XDG_CACHE_HOME only, as the
  // XDG rules say); empty when neither can be found.
  static std::string DefaultRoot();
  std::string ResolveRoot() const;
  // The cache folder's size limit in bytes (0: none), by the order above;
  // throws CInputError for text that is no size.
  std::uint64_t ResolveMaxSize() const;
};

struct SCompileSettings {
  std::string m_platform = "Linux64";
  std::string m_language = "vm";
  bool m_programDatabase = false;
  unsigned int m_priority = 0;

  // The options of every handle; throws CInputError for unknown names.
  kesh::fwk::SOndrelCompilerOptions MakeOptions() const;
};

// --plugin, --module, --no-messages, and (withThreads) --threads.
void AddHostOptions(CLI::App& command, SHostSettings& settings, bool withThreads);
// --plugin and --module alone.
void AddPluginOptions(CLI::App& command, SHostSettings& settings);
// --cache-root, --read-cache, --no-cache, --max-size and the remote options.
void AddCacheOptions(CLI::App& command, SCacheSettings& settings);
// --max-size alone.
void AddMaxSizeOption(CLI::App& command, SCacheSettings& settings);
// --platform, --language, --pdb, --priority.
void AddCompileOptions(CLI::App& command, SCompileSettings& settings);

}  // namespace velmora
