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
#include "velmora/message_text.h"
#include "velmora/plugin_host.h"
#include "velmora/progress_printer.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

struct SWatchSettings {
  std::string m_library;
  SHostSettings m_host;
  SCacheSettings m_cache;
  SCompileSettings m_compile;
};

// One line per status change, flushed at once so that a reader of a pipe
// sees it when it happens.
class CStatusPrinter final : public IItemEvents {
 public:
  void OnStatusChanged(const SItemState& item) override {
    const auto status = item.m_handle->GetBinarizationStatus();
    // Up to date and failed are printed with their origin when the
    // binarization arrives.
    if (status == kesh::fwk::eUpToDate || status == kesh::fwk::eFailed) return;
    std::printf("%s: %s\n", TerminalText(item.m_item.m_name).c_str(), StatusText(status));
    std::fflush(stdout);
  }
  void OnSettled(const SItemState& item) override {
    if (item.m_origin == EOrigin::eNone) {  // it could not be asked for
      std::printf("%s: failed\n", TerminalText(item.m_item.m_name).c_str());
    } else {
      std::printf("%s: %s (%s)\n", TerminalText(item.m_item.m_name).c_str(),
                  item.m_valid ? "up to date" : "failed", OriginText(item.m_origin));
    }
    std::fflush(stdout);
    PrintItemMessages(item);
  }
};

void PrintReady(const std::vector<SItemState>& items) {
  std::size_t good = 0;
  for (const SItemState& item : items) good += item.IsUpToDate() ? 1 : 0;
  std::printf("ready: %zu up to date, %zu failed\n", good, items.size() - good);
  std::fflush(stdout);
}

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
                   const ItemServed& served, CBinarizationSession& session) {
  std::vector<SCompoundChoice> compounds;
  if (CompoundsInFile(path, served, compounds)) {
    for (const auto& name : session.FollowCompounds(compounds, false).m_removed) {
      std::printf("%s: removed\n", TerminalText(name).c_str());
    }
  }
  try {
    const std::size_t edits = ondrel::datamodel::LibraryFile::Reload(path, library);
    std::printf("reloaded %s: %zu edit%s\n", TerminalText(path, kMessageLimit).c_str(), edits,
                edits == 1 ? "" : "s");
    for (const auto& name :
         session.FollowCompounds(ChooseItems(library, {}, served), true).m_added) {
      std::printf("%s: added\n", TerminalText(name).c_str());
    }
    std::fflush(stdout);
    return edits;
  } catch (const ondrel::datamodel::LibraryFileError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora: %s (keeping the previous state)\n",
                 TerminalText(error.what(), kMessageLimit).c_str());
    return 0;
  }
}

int RunWatch(const SWatchSettings& settings) {
  InstallInterruptHandlers();
  const kesh::fwk::SOndrelCompilerOptions options = settings.m_compile.MakeOptions();
  auto library = LoadLibraryFile(settings.m_library);
  CFileChange change(settings.m_library);

  CPluginHost host(settings.m_host);
  host.StartPool(settings.m_host.ResolveThreadCount());
  kesh::fwk::IBinarizationManager& manager = host.GetManager();
  SCacheState cache = ApplyCacheSettings(manager, settings.m_cache);
  const ItemServed served = [&](const ondrel::datamodel::ItemID& item) {
    return manager.GetFactory(item) != nullptr;
  };

  CStatusPrinter printer;
  CBinarizationSession session(manager, library, options, settings.m_compile.m_priority, printer);
  session.Open(ChooseItems(*library, {}, served));
  std::printf("watching %s: %zu compounds (Ctrl-C to stop)\n",
              TerminalText(settings.m_library, kMessageLimit).c_str(), session.GetItems().size());
  std::fflush(stdout);
  session.RequestAll(true, IsInterrupted);

  bool announced = false;
  kesh::threading::CUIEventLoop& loop = host.GetLoop();
  while (!IsInterrupted()) {
    loop.RunUntil([&] { return IsInterrupted() || (!announced && session.AllSettled()); }, 0.2);
    if (!announced && session.AllSettled()) {
      PrintReady(session.GetItems());
      ReportFailedSaves(manager, cache);
      announced = true;
      // Each ready state ends a run: its counters go to the cache folder,
      // which is pruned when over its limit, on the plug-in's own thread.
      host.GetCacheAdmin().FinishRun();
    }
    if (change.Changed() && Reload(settings.m_library, *library, served, session) > 0)
      announced = false;
  }
  // Stopped while idle, the watch simply ends; stopped with work pending,
  // it was interrupted. Destroying the handles aborts that work.
  const SSummary summary = SSummary::Of(session.GetItems(), session.GetItems().size(), 0.0);
  if (summary.Left() != 0) {
    std::printf("interrupted: %zu of %zu items left\n", summary.Left(), summary.m_total);
    std::fflush(stdout);
    return kExitInterrupted;
  }
  std::printf("stopped\n");
  std::fflush(stdout);
  return kExitSuccess;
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
  command->callback([settings, &action] { action = [settings] { return RunWatch(*settings); }; });
}

}  // namespace velmora
