// velmora: the command-line host of the binarization plug-in.
//   velmora binarize | watch | run | inspect | selftest | cache ...
// Exit status: 0 success, 1 some item (or the run) failed, 2 bad usage or
// input, 130 interrupted.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <locale>
#include <new>
#include <string>

#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/json_report.h"
#include "velmora/terminal_text.h"

namespace {

// libstdc++ fills the narrow table of the global ctype<char> facet lazily,
// on first use of each character; worker threads of the plug-in that format
// text at the same time would then write it concurrently (GCC bug 77704).
// Filling it here, before any worker exists, leaves them only reading it.
void FillNarrowTable() {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 1; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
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
  velmora::CommandAction action;
  velmora::AddBinarizeCommand(app, action);
  velmora::AddWatchCommand(app, action);
  velmora::AddRunCommand(app, action);
  velmora::AddInspectCommand(app, action);
  velmora::AddSelftestCommand(app, action);
  velmora::AddCacheCommand(app, action);
  const bool json = AsksForJson(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    if (json) velmora::PrintJson(velmora::ErrorJson("usage", e.what(), velmora::kExitUsage));
    return velmora::kExitUsage;
  }
  try {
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
