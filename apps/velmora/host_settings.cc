/*
 * Declares the command-line options and turns what they stored into the values the program works
 * with. The Add functions bind options to fields of the caller's structs by reference, so those
 * structs must outlive parsing. Afterwards the Resolve methods supply a fallback where a field is
 * still empty or zero, and MakeOptions converts the compile settings.
 */
#include "velmora/host_settings.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/algorithm/string/join.hpp>
#include <cstdlib>
#include <thread>

#include "framework/binary_cache_admin.h"
#include "velmora/platform_names.h"
#include "velmora/setting_table.h"
#include "velmora/size_text.h"

namespace velmora {

namespace {

// The plug-in of an installed command: PREFIX/lib beside PREFIX/bin/velmora.
// Empty when this command's folder is unknown or holds no such plug-in.
std::string InstalledPluginPath() {
  char self[4096];
  // readlink adds no null character, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::string();
  const std::string exe(self, static_cast<std::size_t>(length));
  // Keeps the last slash: "/opt/bin/velmora" gives "/opt/bin/" before the relative plug-in path is
  // added.
  const std::string path = exe.substr(0, exe.rfind('/') + 1) + VELMORA_INSTALLED_PLUGIN_PATH;
  return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

}  // namespace

std::string SHostSettings::ResolvePluginPath() const {
  // A given path is returned without a look at the disk; only the installed one is tested for
  // being readable.
  if (!m_pluginPath.empty()) return m_pluginPath;
  const std::string installed = InstalledPluginPath();
  return installed.empty() ? VELMORA_DEFAULT_PLUGIN_PATH : installed;
}

unsigned int SHostSettings::ResolveThreadCount() const {
  if (m_threads > 0) return m_threads;
  const unsigned int cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, so the result is kept at 1 or
  // more.
  return cores > 0 ? cores : 1;
}

std::string SCacheSettings::DefaultRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask, and HOME is tried next: "/home/u"
  // gives "/home/u/.cache". With neither, the empty result makes CheckCacheFolder report a missing
  // root.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.cache";
  return std::string();
}

std::string SCacheSettings::ResolveRoot() const { return m_root.empty() ? DefaultRoot() : m_root; }

std::uint64_t SCacheSettings::ResolveMaxSize() const {
  // The text is parsed here on each call, not while the options are read, so a bad size shows up
  // only when this runs. "0" is not empty and therefore does not select the default.
  return m_maxSize.empty() ? kesh::fwk::kDefaultCacheSizeLimit
                           : ParseByteSize(m_maxSize, "--max-size");
}

kesh::fwk::SOndrelCompilerOptions SCompileSettings::MakeOptions() const {
  kesh::fwk::SOndrelCompilerOptions options;
  // The platform and language options have no check of their own, so their names are first
  // interpreted here. The priority is not part of these options.
  options.m_platform.m_platform = ParsePlatformName(m_platform);
  options.m_targetLanguage = ParseLanguageName(m_language);
  options.m_generateProgramDatabase = m_programDatabase;
  return options;
}

void AddPluginOptions(CLI::App& command, SHostSettings& settings) {
  command.add_option("--plugin", settings.m_pluginPath,
                     "The plug-in library to load (default: $VELMORA_PLUGIN, else the one "
                     "installed in ../lib beside this command, else the one built with it)");
  // Without allow_extra_args(false) a repeatable option would swallow the arguments after its
  // value: in "--module a.so items" the word items must stay a positional argument.
  command
      .add_option("--module", settings.m_modules,
                  "A module built against the velmora SDK to load after the plug-in, for "
                  "kinds of item of its own (repeatable)")
      ->allow_extra_args(false);
}

// With withThreads false the command does not know -j at all, and this function leaves m_threads
// as it was.
void AddHostOptions(CLI::App& command, SHostSettings& settings, bool withThreads) {
  AddPluginOptions(command, settings);
  command.add_flag("--no-messages", settings.m_noMessages,
                   "Do not ask the compiler for messages (VELMORA_ENABLE_GRAPH_EDITING "
                   "stays unset)");
  if (withThreads) {
    command
        .add_option("-j,--threads", settings.m_threads,
                    "Worker threads (default: one per processor core)")
        ->check(SettingValidator("threads"));
  }
}

void AddCacheOptions(CLI::App& command, SCacheSettings& settings) {
  command.add_option("--cache-root", settings.m_root,
                     "Cache root; files go to ROOT/Velmora/binary (default: "
                     "$XDG_CACHE_HOME or ~/.cache)");
  // Takes one value per use, like --module. Repeated folders keep their order, which
  // ApplyCacheSettings preserves when it passes them on.
  command
      .add_option("--read-cache", settings.m_readFolders,
                  "A further cache, only read: a cache root (its Velmora/binary) or a "
                  "folder of cache files (repeatable)")
      ->allow_extra_args(false);
  command.add_flag("--no-cache", settings.m_disabled,
                   "Neither read nor write the cache (the remote one neither)");
  AddMaxSizeOption(command, settings);
  AddRemoteOptions(command, settings.m_remote);
}

// Can be called alone for a command that needs the size limit without the other cache options;
// AddCacheOptions calls it too, so calling both on one command would add the option twice, which
// CLI11 refuses.
void AddMaxSizeOption(CLI::App& command, SCacheSettings& settings) {
  command.add_option("--max-size", settings.m_maxSize,
                     "Size limit of the cache folder, e.g. 500M or 5G; 0 for none (default: "
                     "$VELMORA_CACHE_MAX_SIZE, else 5G)");
}

void AddCompileOptions(CLI::App& command, SCompileSettings& settings) {
  // capture_default_str copies the field's present value into the help text, so the settings must
  // hold their defaults before this call.
  command
      .add_option("--platform", settings.m_platform,
                  "Target platform (" + boost::algorithm::join(PlatformNames(), ", ") + ")")
      ->capture_default_str();
  command.add_option("--language", settings.m_language, "Target language (vm)")
      ->capture_default_str();
  command.add_flag("--pdb", settings.m_programDatabase, "Also make the program database");
  // Unlike the platform and language, the priority is checked during parsing.
  command
      .add_option("--priority", settings.m_priority,
                  "Priority of the compile tasks (higher runs first)")
      ->capture_default_str()
      ->check(SettingValidator("priority"));
}

}  // namespace velmora
