// velmora: the command-line host of the binarization plug-in.
//   velmora binarize | watch | run | inspect | selftest | cache ...
// Exit status: 0 success, 1 some item (or the run) failed, 2 bad usage or
// input, 130 interrupted.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <locale>
#include <new>

#include "velmora/command.h"
#include "velmora/command_error.h"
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return velmora::kExitUsage;
  }
  try {
    return action();
  } catch (const velmora::CInputError& e) {
    // Input errors quote names and paths from the input.
    std::fprintf(stderr, "velmora: %s\n",
                 velmora::TerminalText(e.what(), velmora::kMessageLimit).c_str());
    return velmora::kExitUsage;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velmora: out of memory\n");
    return velmora::kExitItemsFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: unexpected error: %s\n",
                 velmora::TerminalText(e.what(), velmora::kMessageLimit).c_str());
    return velmora::kExitItemsFailed;
  }
}
