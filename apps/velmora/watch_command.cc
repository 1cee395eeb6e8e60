// `velmora watch LIBRARY`: auto-compiling handles on every compound of the
// library. When the file changes it is loaded again and the difference is
// applied as one batch, so that only the compounds whose closure changed
// are served again; compounds the file adds or drops gain or lose their
// handle. Every status change is printed as it happens, and a "ready" line
// whenever every compound is served. Ctrl-C ends cleanly.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "datamodel/library_file.h"
#include "velmora/binarization_session.h"
#include "velmora/cache_root.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/file_change.h"
#include "velmora/host_settings.h"
#include "velmora/interrupt.h"
#include "velmora/library_input.h"
#include "velmora/plugin_host.h"
#include "velmora/progress_printer.h"
#include "velmora/terminal_text.h"
#include "velmora/watch_printer.h"

namespace velmora {
namespace {

struct SWatchSettings {
  std::string m_library;
  SHostSettings m_host;
  SCacheSettings m_cache;
  SCompileSettings m_compile;
  bool m_json = false;
  bool m_poll = false;
};

// The compounds (and served items) a library file holds now, or none (with
// false) when it is not valid at the moment.
bool CompoundsInFile(const std::string& path, const ItemServed& served,
                     std::vector<SCompoundChoice>& compounds) {
  try {
    for (const auto& item : ondrel::datamodel::LibraryFile::Read(path).m_items) {
      const auto id = ondrel::datamodel::ItemID::Of(item);
      if (item.m_kind != ondrel::datamodel::ItemKind::kCompound && !served(id)) continue;
      compounds.push_back({id, item.m_uid, item.m_name});
    }
    return true;
  } catch (const ondrel::datamodel::LibraryFileError&) {
    return false;  // Reload reports it
  }
}

// Loads the file again into the library, as one batch. Handles on
// compounds that the file no longer has are dropped first (so they do not
// compile a missing item), compounds it adds get handles after. Returns the
// number of edits, 0 with a message when the file is not valid now (the
// library stays as it was).
std::size_t Reload(const std::string& path, ondrel::datamodel::CMasterItemLibrary& library,
                   const ItemServed& served, CBinarizationSession& session,
                   CWatchPrinter& printer) {
  std::vector<SCompoundChoice> compounds;
  if (CompoundsInFile(path, served, compounds)) {
    printer.Followed("removed", session.FollowCompounds(compounds, false).m_removed);
  }
  printer.BeginReload();
  try {
    const auto before = library.GetSnapshot();
    const std::size_t edits = ondrel::datamodel::LibraryFile::Reload(path, library);
    printer.Reloaded(path, edits, EditedItems(*before, *library.GetSnapshot()));
    printer.Followed("added",
                     session.FollowCompounds(ChooseItems(library, {}, served), true).m_added);
    return edits;
  } catch (const ondrel::datamodel::LibraryFileError& error) {
    printer.FileError(error.what());
    return 0;
  }
}

int RunWatch(const SWatchSettings& settings) {
  InstallInterruptHandlers();
  const kesh::fwk::SOndrelCompilerOptions options = settings.m_compile.MakeOptions();
  auto library = LoadLibraryFile(settings.m_library);
  CFileChange change(settings.m_library, settings.m_poll);
  bool warnedOfPolling = false;
  const auto warnOfPolling = [&] {
    if (warnedOfPolling || change.GetPollingReason().empty()) return;
    std::fprintf(stderr, "velmora: warning: cannot follow %s through inotify (%s); polling it\n",
                 TerminalText(settings.m_library, kMessageLimit).c_str(),
                 TerminalText(change.GetPollingReason(), kMessageLimit).c_str());
    warnedOfPolling = true;
  };
  warnOfPolling();

  CPluginHost host(settings.m_host);
  host.StartPool(settings.m_host.ResolveThreadCount());
  kesh::fwk::IBinarizationManager& manager = host.GetManager();
  SCacheState cache = ApplyCacheSettings(manager, settings.m_cache);
  const ItemServed served = [&](const ondrel::datamodel::ItemID& item) {
    return manager.GetFactory(item) != nullptr;
  };

  CWatchPrinter printer(settings.m_json, *library);
  CBinarizationSession session(manager, library, options, settings.m_compile.m_priority, printer);
  session.Open(ChooseItems(*library, {}, served));
  printer.Watching(settings.m_library, session.GetItems());
  session.RequestAll(true, IsInterrupted);

  bool announced = false;
  kesh::threading::CUIEventLoop& loop = host.GetLoop();
  while (!IsInterrupted()) {
    loop.RunUntil([&] { return IsInterrupted() || (!announced && session.AllSettled()); }, 0.2);
    if (!announced && session.AllSettled()) {
      printer.Ready(session.GetItems());
      ReportFailedSaves(manager, cache);
      announced = true;
      // Each ready state ends a run: its counters go to the cache folder,
      // which is pruned when over its limit, on the plug-in's own thread.
      FinishRemoteRun(manager, cache.m_remote);
      host.GetCacheAdmin().FinishRun();
    }
    const bool changed = change.Changed();
    warnOfPolling();  // the folder's watch may have gone
    if (changed && Reload(settings.m_library, *library, served, session, printer) > 0)
      announced = false;
  }
  // Stopped while idle, the watch simply ends; stopped with work pending,
  // it was interrupted. Destroying the handles aborts that work.
  const SSummary summary = SSummary::Of(session.GetItems(), session.GetItems().size(), 0.0);
  printer.Stopped(summary.Left(), summary.m_total);
  return summary.Left() != 0 ? kExitInterrupted : kExitSuccess;
}

}  // namespace

void AddWatchCommand(CLI::App& app, CommandAction& action) {
  auto settings = std::make_shared<SWatchSettings>();
  CLI::App* command = app.add_subcommand(
      "watch", "Keep every compound of a library binarized while the file changes");
  command->add_option("LIBRARY", settings->m_library, "Item library file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  AddHostOptions(*command, settings->m_host, true);
  AddCacheOptions(*command, settings->m_cache);
  AddCompileOptions(*command, settings->m_compile);
  command->add_flag("--poll", settings->m_poll,
                    "Follow the file by polling its status instead of through inotify (for "
                    "network file systems, whose other writers inotify does not see)");
  command->add_flag("--json", settings->m_json,
                    "Print one JSON object per line (an event) instead of text");
  command->callback([settings, &action] { action = [settings] { return RunWatch(*settings); }; });
}

}  // namespace velmora
