#pragma once

// The host's settings, one row each: every setting can come from an
// option, an environment variable and the configuration files
// (velmora.toml), under one key. The key is the option's long name
// without its dashes and the key in velmora.toml; the variable is named in
// the row. A setting is text, a list of texts, a flag or a number; a row
// that takes a list reads its variable as texts separated by ':'.
// Adding a setting is adding a row here and its option where the
// subcommands that use it add theirs. Main thread.

#include <string>
#include <vector>

namespace CLI {
class Validator;
}  // namespace CLI

namespace velmora {

enum class ESettingKind { eText, eTextList, eFlag, eNumber };

struct SSettingRow {
  const char* m_key;
  const char* m_environment;
  ESettingKind m_kind;
  const char* m_description;  // what `velmora config` says the setting is
  // The value when no source gives one, as `velmora config` shows it.
  std::string (*m_default)();
  // Why text (one element of a list; "true"/"false" for a flag) is no
  // value of the setting, or empty when it is one.
  std::string (*m_check)(const std::string& text);
  // What separates a list's elements in its environment variable.
  const char* m_listSeparators = ":";
};

// Every row, in the order `velmora config` lists them.
const std::vector<SSettingRow>& SettingRows();
// The row of the key, or null.
const SSettingRow* FindSettingRow(const std::string& key);
// The check of the key's row as a CLI11 validator, for its option.
CLI::Validator SettingValidator(const std::string& key);

// Whether a flag's text (one its check allows) says true.
bool FlagIsSet(const std::string& text);

// The thread counts a user may ask for.
constexpr unsigned int kMaxThreads = 1024;

}  // namespace velmora
