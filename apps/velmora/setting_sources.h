#pragma once

// Where each setting of the table (velmora/setting_table.h) comes from.
// From the highest precedence down: an option on the command line, the
// environment variable, the file given with --config, velmora.toml beside
// the item library file the command works on, the user's file
// ($XDG_CONFIG_HOME/velmora/velmora.toml, else ~/.config/velmora/velmora.toml),
// and the default. Files are checked whole when read; a variable only when
// its value is the one used, so that an option still overrides a bad one.
// Problems are CInputError naming the file and line, or the variable, and
// the key. Main thread.

#include <map>
#include <string>
#include <vector>

#include "velmora/setting_table.h"

namespace CLI {
class App;
}  // namespace CLI

namespace velmora {

// In order of precedence, lowest first.
enum class ESettingSource {
  eDefault,
  eUserFile,
  eLibraryFile,
  eConfigOption,
  eEnvironment,
  eOption
};

struct SSettingValue {
  std::vector<std::string> m_texts;
  ESettingSource m_source = ESettingSource::eDefault;
  // "FILE:LINE", the variable's name, or the option ("--threads"); empty
  // for the default.
  std::string m_where;
};

struct SConfigFileUse {
  ESettingSource m_source;
  std::string m_path;
  bool m_found = false;
};

class CSettingSources {
 public:
  // Reads the file when it exists; with required, a missing file is a
  // CInputError too.
  void ReadFile(ESettingSource source, const std::string& path, bool required);
  // The values of every option that has a row and was given, in commands.
  void ReadOptions(const std::vector<CLI::App*>& commands);
  // The value of the row by precedence; a variable's value is checked here.
  SSettingValue Effective(const SSettingRow& row) const;
  // The files looked at, in the order read.
  const std::vector<SConfigFileUse>& GetFiles() const { return m_files; }

 private:
  void Offer(const std::string& key, const SSettingValue& value);

  std::map<std::string, SSettingValue> m_values;  // the highest source read so far, by key
  std::vector<SConfigFileUse> m_files;
};

// "$XDG_CONFIG_HOME/velmora/velmora.toml" (an absolute XDG_CONFIG_HOME
// only), else "$HOME/.config/velmora/velmora.toml"; empty when neither is set.
std::string UserConfigFile();

// Reads every source for the command that app parsed (the top level and
// each chosen subcommand), then fills each option of theirs with a row that
// the command line left out from the highest source that has a value.
// configFile is the --config option's value (empty: none). Returns the
// sources, for `velmora config`.
CSettingSources ApplySettingSources(CLI::App& app, const std::string& configFile);

// "option --threads", "environment VELMORA_THREADS", "FILE:LINE", "default".
std::string SourceText(const SSettingValue& value);

}  // namespace velmora
