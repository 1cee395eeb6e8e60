// velmora: the command-line host of the binarization plug-in.
//   velmora binarize | watch | run | inspect | selftest | cache | config ...
// Exit status: 0 success, 1 some item (or the run) failed, 2 bad usage or
// input, 130 interrupted.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <locale>
#include <memory>
#include <new>
#include <string>

#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_log.h"
#include "velmora/json_report.h"
#include "velmora/setting_sources.h"
#include "velmora/setting_table.h"
#include "velmora/terminal_text.h"
#include "velmora/usage_suggestion.h"
#include "velmora/version_text.h"

namespace {

// libstdc++ fills the narrow table of the global ctype<char> facet lazily,
// on first use of each character; worker threads of the plug-in that format
// text at the same time would then write it concurrently (GCC bug 77704).
// Filling it here, before any worker exists, leaves them only reading it.
void FillNarrowTable() {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 1; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
}

// The options of every subcommand, given before or after it: the
// configuration file, how much the command says, and --version.
struct SGlobalOptions {
  std::string m_configFile;
  std::string m_log;
  bool m_quiet = false;
  int m_verbosity = 0;
};

void AddGlobalOptions(CLI::App& app, SGlobalOptions& options) {
  // Options a subcommand does not know fall through to these.
  app.fallthrough();
  app.set_version_flag(
      "--version",
      [] {
        const char* plugin = std::getenv("VELMORA_PLUGIN");
        std::string text = velmora::VersionText(
            plugin != nullptr && *plugin != '\0' ? plugin : VELMORA_DEFAULT_PLUGIN_PATH);
        text.pop_back();  // CLI11 ends it with a newline
        return text;
      },
      "Show the versions of the command, the plug-in, the graph compiler and its back end");
  app.add_option("--config", options.m_configFile,
                 "A configuration file (TOML) read after the user's and the one beside the "
                 "library")
      ->type_name("FILE");
  app.add_option("--log", options.m_log, "How much to say on stderr: error, warn, info or debug")
      ->type_name("LEVEL")
      ->check(velmora::SettingValidator("log"));
  app.add_flag("-q,--quiet", options.m_quiet, "Say only errors on stderr (--log error)");
  app.add_flag("-v,--verbose", options.m_verbosity,
               "Say what the command does (-v: --log info; -vv: --log debug)");
}

// -q and -v stand for --log error, info and debug when --log is not given.
void ApplyVerbosityFlags(CLI::App& app, const SGlobalOptions& options) {
  CLI::Option* log = app.get_option("--log");
  if (log->count() != 0 || (!options.m_quiet && options.m_verbosity == 0)) return;
  log->add_result(options.m_quiet ? "error" : options.m_verbosity == 1 ? "info" : "debug");
  log->run_callback();
}

// Whether the command line asks for JSON (--json before any "--"): then an
// error is also a JSON document on stdout, even one found while parsing.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// Says what ended the command on stderr (and, with json, as a document on
// stdout) and returns its exit status. Texts from the input are escaped on
// stderr; the JSON writer escapes its own.
int Fail(bool json, const char* kind, const std::string& message, int status) {
  std::fprintf(stderr, "velmora: %s\n",
               velmora::TerminalText(message, velmora::kMessageLimit).c_str());
  if (json) {
    try {
      velmora::PrintJson(velmora::ErrorJson(kind, message, status));
    } catch (...) {
      // No memory even for the document: the status still says it.
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  FillNarrowTable();
  // Past a file size limit a write then fails with EFBIG, which the
  // plug-in counts as a failed save, instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app("velmora: binarize graph item libraries with the Velmora plug-in", "velmora");
  app.require_subcommand(1);
  SGlobalOptions globals;
  AddGlobalOptions(app, globals);
  velmora::CommandAction action;
  auto sources = std::make_shared<velmora::CSettingSources>();
  velmora::AddBinarizeCommand(app, action);
  velmora::AddWatchCommand(app, action);
  velmora::AddRunCommand(app, action);
  velmora::AddInspectCommand(app, action);
  velmora::AddSelftestCommand(app, action);
  velmora::AddCacheCommand(app, action);
  velmora::AddConfigCommand(app, action, sources);
  const bool json = AsksForJson(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    const std::string suggestion = velmora::UsageSuggestion(app);
    if (!suggestion.empty()) std::fprintf(stderr, "%s\n", suggestion.c_str());
    if (json) velmora::PrintJson(velmora::ErrorJson("usage", e.what(), velmora::kExitUsage));
    return velmora::kExitUsage;
  }
  try {
    ApplyVerbosityFlags(app, globals);
    *sources = velmora::ApplySettingSources(app, globals.m_configFile);
    velmora::SetLogLevel(globals.m_log.empty() ? "warn" : globals.m_log);
    for (const velmora::SConfigFileUse& file : sources->GetFiles()) {
      if (file.m_found) {
        velmora::Log().info("settings from {}",
                            velmora::TerminalText(file.m_path, velmora::kMessageLimit));
      }
    }
    return action();
  } catch (const velmora::CInputError& e) {
    return Fail(json, "input", e.what(), velmora::kExitUsage);
  } catch (const velmora::CCommandFailure& e) {
    return Fail(json, e.GetStatus() == velmora::kExitInterrupted ? "interrupted" : "failed",
                e.what(), e.GetStatus());
  } catch (const std::bad_alloc&) {
    return Fail(json, "out_of_memory", "out of memory", velmora::kExitItemsFailed);
  } catch (const std::exception& e) {
    return Fail(json, "unexpected", std::string("unexpected error: ") + e.what(),
                velmora::kExitItemsFailed);
  }
}
