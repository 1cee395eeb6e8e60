/*
 * Merges setting values from configuration files, the environment and the command line, then fills
 * the CLI11 options that the user left out. Files and options go through Offer, which keeps one
 * value per key; the environment is consulted later, in Effective, when a row is looked up.
 * ApplySettingSources drives this on an app that has already been parsed. It must read the given
 * options before it fills any, because a filled option counts as given from then on.
 */
#include "velmora/setting_sources.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>

#include "velmora/command_error.h"
#include "velmora/config_file.h"

namespace velmora {

void CSettingSources::Offer(const std::string& key, const SSettingValue& value) {
  auto found = m_values.find(key);
  // Compares the enum's order, so its enumerators must stay sorted by precedence. On a tie the
  // later offer wins: an option given to both the top level and a subcommand takes the
  // subcommand's value, as commands are read outermost first.
  if (found == m_values.end() || found->second.m_source <= value.m_source) m_values[key] = value;
}

void CSettingSources::ReadFile(ESettingSource source, const std::string& path, bool required) {
  boost::system::error_code error;
  // With the error_code overload nothing is thrown; a path that cannot be examined counts as
  // missing.
  const bool exists = boost::filesystem::exists(path, error);
  // Recorded before the test, so GetFiles lists missing files too.
  m_files.push_back({source, path, exists});
  if (!exists) {
    if (required) throw CInputError("--config " + path + ": no such file");
    return;
  }
  for (const auto& [key, entry] : ReadConfigFile(path)) {
    Offer(key, {entry.m_texts, source, path + ":" + std::to_string(entry.m_line)});
  }
}

void CSettingSources::ReadOptions(const std::vector<CLI::App*>& commands) {
  for (CLI::App* command : commands) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->count() == 0 || option->get_lnames().empty()) continue;
      // The first long name is the key, so an option with several long names must put the one used
      // in the table first.
      const std::string& key = option->get_lnames().front();
      if (FindSettingRow(key) == nullptr) continue;
      std::vector<std::string> texts = option->results();
      if (texts.empty()) texts.push_back("true");  // a flag
      Offer(key, {texts, ESettingSource::eOption, "--" + key});
    }
  }
}

SSettingValue CSettingSources::Effective(const SSettingRow& row) const {
  SSettingValue value;
  auto found = m_values.find(row.m_key);
  if (found != m_values.end()) value = found->second;
  const char* variable = std::getenv(row.m_environment);
  // Files rank below the environment, so only a command-line option stops here. A variable set to
  // nothing counts as unset.
  if (value.m_source >= ESettingSource::eEnvironment || variable == nullptr || *variable == '\0') {
    return value;
  }
  SSettingValue fromEnvironment{{}, ESettingSource::eEnvironment, row.m_environment};
  if (row.m_kind == ESettingKind::eTextList) {
    const std::string separators = row.m_listSeparators;
    std::vector<std::string>& texts = fromEnvironment.m_texts;
    boost::algorithm::split(texts, std::string(variable),
                            [&](char c) { return separators.find(c) != std::string::npos; });
    // A list separated by blanks may have runs of them ("a, b").
    if (separators.find(' ') != std::string::npos) {
      // "a, b" splits into "a", "" and "b"; the empty text goes. With ':' as separator "a::b"
      // keeps its empty element, which then has to pass the row's check.
      texts.erase(std::remove(texts.begin(), texts.end(), std::string()), texts.end());
    }
  } else {
    fromEnvironment.m_texts.push_back(variable);
  }
  // Checked only now, once the variable is known to win; one bad element of a list refuses the
  // whole variable.
  for (const std::string& text : fromEnvironment.m_texts) {
    const std::string why = row.m_check(text);
    if (!why.empty()) throw CInputError(std::string(row.m_environment) + ": " + why);
  }
  return fromEnvironment;
}

std::string UserConfigFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velmora/velmora.toml";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/velmora/velmora.toml";
  return std::string();
}

namespace {

// The top level and each chosen subcommand, outermost first.
std::vector<CLI::App*> ChosenCommands(CLI::App& app) {
  // Follows the first chosen subcommand at each level; siblings chosen beside it are not visited.
  std::vector<CLI::App*> commands{&app};
  for (;;) {
    const std::vector<CLI::App*> chosen = commands.back()->get_subcommands();
    if (chosen.empty()) return commands;
    commands.push_back(chosen.front());
  }
}

// The item library file the command works on, or empty.
std::string LibraryArgument(const std::vector<CLI::App*>& commands) {
  for (CLI::App* command : commands) {
    const CLI::Option* library = command->get_option_no_throw("LIBRARY");
    if (library != nullptr && library->count() > 0) return library->results().front();
  }
  return std::string();
}

// Hands the texts to CLI11 as if they had been typed, so the option's own validators and
// conversion apply to them as well.
void FillOption(CLI::Option& option, const SSettingValue& value) {
  // An empty list ("read-cache = []") leaves the option as it is: empty.
  if (value.m_texts.empty()) return;
  try {
    for (const std::string& text : value.m_texts) option.add_result(text);
    // Stores the converted result in the variable bound to the option; add_result alone only keeps
    // the texts.
    option.run_callback();
  } catch (const CLI::ParseError& error) {
    // Names the place the value came from, since CLI11 knows nothing of files or variables.
    throw CInputError(value.m_where + ": " + option.get_lnames().front() + ": " + error.what());
  }
}

}  // namespace

CSettingSources ApplySettingSources(CLI::App& app, const std::string& configFile) {
  const std::vector<CLI::App*> commands = ChosenCommands(app);
  CSettingSources sources;
  const std::string userFile = UserConfigFile();
  if (!userFile.empty()) sources.ReadFile(ESettingSource::eUserFile, userFile, false);
  const std::string library = LibraryArgument(commands);
  if (!library.empty()) {
    // "libs/a.json" gives "libs/velmora.toml"; a bare file name has an empty parent, which gives
    // "velmora.toml" in the working directory.
    const auto beside = boost::filesystem::path(library).parent_path() / "velmora.toml";
    sources.ReadFile(ESettingSource::eLibraryFile, beside.string(), false);
  }
  if (!configFile.empty()) sources.ReadFile(ESettingSource::eConfigOption, configFile, true);
  sources.ReadOptions(commands);
  for (CLI::App* command : commands) {
    for (CLI::Option* option : command->get_options()) {
      if (option->count() != 0 || option->get_lnames().empty()) continue;
      const SSettingRow* row = FindSettingRow(option->get_lnames().front());
      if (row == nullptr) continue;
      const SSettingValue value = sources.Effective(*row);
      // For a default the option is left alone: the bound variable keeps its initial value, and
      // the row's m_default is not used here.
      if (value.m_source != ESettingSource::eDefault) FillOption(*option, value);
    }
  }
  return sources;
}

std::string SourceText(const SSettingValue& value) {
  switch (value.m_source) {
    case ESettingSource::eDefault:
      return "default";
    case ESettingSource::eEnvironment:
      return "environment " + value.m_where;
    case ESettingSource::eOption:
      return "option " + value.m_where;
    case ESettingSource::eUserFile:
    case ESettingSource::eLibraryFile:
    case ESettingSource::eConfigOption:
      return value.m_where;
  }
  return std::string();
}

}  // namespace velmora
