// `velmora config [LIBRARY]`: every setting's effective value and where it
// came from (an option, a variable, a file and line, or the default), after
// the configuration files it looked at. With LIBRARY, the velmora.toml
// beside it counts as for the commands that work on that file.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/setting_sources.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

struct SConfigSettings {
  std::string m_library;
  SHostSettings m_host;
  SCacheSettings m_cache;
  SCompileSettings m_compile;
};

// TOML's basic string: quotes and backslashes escaped.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The value as velmora.toml would write it.
std::string ValueText(const SSettingRow& row, const std::vector<std::string>& texts) {
  switch (row.m_kind) {
    case ESettingKind::eTextList: {
      std::string list = "[";
      for (const std::string& text : texts) list += (list.size() > 1 ? ", " : "") + Quoted(text);
      return list + "]";
    }
    case ESettingKind::eFlag:
      return FlagIsSet(texts.front()) ? "true" : "false";
    case ESettingKind::eNumber:
      return texts.front();
    case ESettingKind::eText:
      return Quoted(texts.front());
  }
  return std::string();
}

const char* FileRole(ESettingSource source) {
  switch (source) {
    case ESettingSource::eUserFile:
      return "user file";
    case ESettingSource::eLibraryFile:
      return "beside the library";
    default:
      return "--config";
  }
}

int RunConfig(const CSettingSources& sources) {
  for (const SConfigFileUse& file : sources.GetFiles()) {
    std::printf("# %s: %s%s\n", FileRole(file.m_source),
                TerminalText(file.m_path, kMessageLimit).c_str(),
                file.m_found ? "" : " (not found)");
  }
  for (const SSettingRow& row : SettingRows()) {
    SSettingValue value = sources.Effective(row);
    if (value.m_source == ESettingSource::eDefault) {
      const std::string fallback = row.m_default();
      if (row.m_kind != ESettingKind::eTextList || !fallback.empty()) value.m_texts = {fallback};
    }
    std::printf("%s = %s  # %s\n", row.m_key,
                TerminalText(ValueText(row, value.m_texts), kMessageLimit).c_str(),
                TerminalText(SourceText(value), kMessageLimit).c_str());
  }
  return kExitSuccess;
}

}  // namespace

void AddConfigCommand(CLI::App& app, CommandAction& action,
                      const std::shared_ptr<const CSettingSources>& sources) {
  auto settings = std::make_shared<SConfigSettings>();
  CLI::App* command =
      app.add_subcommand("config", "Show every setting's effective value and where it came from");
  command->add_option("LIBRARY", settings->m_library,
                      "Also read the velmora.toml beside this item library file");
  AddHostOptions(*command, settings->m_host, true);
  AddCacheOptions(*command, settings->m_cache);
  AddCompileOptions(*command, settings->m_compile);
  // The callback keeps the settings, whose fields the options write into.
  command->callback(
      [settings, sources, &action] { action = [sources] { return RunConfig(*sources); }; });
}

}  // namespace velmora
