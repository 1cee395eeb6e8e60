// `velmora binarize LIBRARY [ITEM...]`: binarize every compound of the
// library, or the named ones, on the plug-in's pool, served from the cache
// where it can; exit status 0 only when every item ends up to date.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "velmora/binarization_session.h"
#include "velmora/cache_report.h"
#include "velmora/cache_root.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/interrupt.h"
#include "velmora/json_report.h"
#include "velmora/kept_until_exit.h"
#include "velmora/library_input.h"
#include "velmora/plugin_host.h"
#include "velmora/progress_printer.h"
#include "velmora/run_events.h"

namespace velmora {
namespace {

struct SBinarizeSettings {
  std::string m_library;
  std::vector<std::string> m_items;
  SHostSettings m_host;
  SCacheSettings m_cache;
  SCompileSettings m_compile;
  bool m_json = false;
  bool m_explain = false;
  std::string m_traceFile;
};

// "cache FOLDER: COUNTERS", or that the cache was off.
void PrintCacheSummary(const SCacheState& cache, const kesh::fwk::SBinaryCacheCounters& counters) {
  if (cache.m_folder.empty()) {
    std::printf("cache: off\n");
  } else {
    std::printf("cache %s: %s\n", cache.m_folder.c_str(), CountersLine(counters).c_str());
  }
  if (!cache.m_remote.m_servers.empty()) {
    std::printf("%s\n", RemoteCountersLine(cache.m_remote, counters.m_remote).c_str());
  }
}

int RunBinarize(const SBinarizeSettings& settings) {
  InstallInterruptHandlers();
  const kesh::fwk::SOndrelCompilerOptions options = settings.m_compile.MakeOptions();
  // Made first: it outlives the host, whose manager reports to it.
  CRunEvents events(settings.m_traceFile);
  const auto loadStart = std::chrono::steady_clock::now();
  auto library = LoadLibraryFile(settings.m_library);
  events.OnHostStep("library load", settings.m_library, loadStart,
                    std::chrono::steady_clock::now());

  const auto pluginStart = std::chrono::steady_clock::now();
  CPluginHost host(settings.m_host);
  host.StartPool(settings.m_host.ResolveThreadCount());
  kesh::fwk::IBinarizationManager& manager = host.GetManager();
  if (events.IsWanted()) host.SetEventSink(&events);
  // Only --explain and the JSON report show why an item missed the cache.
  host.SetExplainMisses(settings.m_explain || settings.m_json);
  events.OnHostStep("plug-in load", settings.m_host.ResolvePluginPath(), pluginStart,
                    std::chrono::steady_clock::now());
  // Compounds, and the items of the kinds that modules added.
  const std::vector<SCompoundChoice> compounds = ChooseItems(
      *library, settings.m_items,
      [&](const ondrel::datamodel::ItemID& item) { return manager.GetFactory(item) != nullptr; });
  std::map<std::string, std::string> names;
  for (const SCompoundChoice& compound : compounds) names[compound.m_uid] = compound.m_name;
  events.SetItemNames(std::move(names));
  SCacheState cache = ApplyCacheSettings(manager, settings.m_cache);

  CProgressPrinter printer(ChooseOutputMode(settings.m_json), *library, settings.m_explain);
  int status = kExitSuccess;
  {  // The session's handles go (or are kept) before the host shuts the plug-in down.
    CBinarizationSession session(manager, library, options, settings.m_compile.m_priority, printer);
    printer.Attach(session.GetItems(), compounds.size());
    // Each handle is asked as it is made, and the UI work of its request
    // runs before the next one: compiles start while handles are made. The
    // handles stay only a few requests per worker ahead of the compiles;
    // beyond that the UI thread waits for the pool's UI work instead of
    // making the next handle, so that a finished compile is delivered and
    // the next one started at once rather than after that handle.
    kesh::threading::CUIEventLoop& loop = host.GetLoop();
    const std::size_t ahead =
        2 * static_cast<std::size_t>(settings.m_host.ResolveThreadCount()) + 2;
    const auto caughtUp = [&] { return IsInterrupted() || session.UnsettledCount() <= ahead; };
    // An interrupt stops the requests; leaving this block destroys the
    // handles, which aborts their queued and running compiles.
    session.OpenAndRequest(compounds, [&] {
      loop.RunPending();
      while (!loop.RunUntil(caughtUp, 0.1)) printer.Tick();
      return !IsInterrupted();
    });
    const bool finished =
        host.PumpUntil([&] { return session.AllSettled(); }, [&] { printer.Tick(); });
    // The run's counters go to the cache folder, and the folder is pruned
    // when over its limit, off this thread; the loop keeps running meanwhile.
    kesh::fwk::IBinaryCacheAdmin& admin = host.GetCacheAdmin();
    FinishRemoteRun(manager, cache.m_remote);
    admin.FinishRun();
    if (finished) host.PumpUntilCacheUpkeepDone();
    const kesh::fwk::SBinaryCacheCounters counters = admin.GetRunCounters();
    SSummary summary = SSummary::Of(session.GetItems(), compounds.size(), printer.Elapsed());
    summary.m_interrupted = !finished;
    summary.m_failedNames = SSummary::FailedNames(session.GetItems());
    printer.Finish(summary);
    if (!settings.m_json) PrintCacheSummary(cache, counters);
    ReportFailedSaves(manager, cache);
    if (settings.m_json) {
      nlohmann::json items = nlohmann::json::array();
      for (const SItemState& item : session.GetItems()) items.push_back(ItemJson(item));
      nlohmann::json cacheJson = CacheJson(cache);
      cacheJson["counters"] = CountersJson(counters);
      if (!cache.m_remote.m_servers.empty()) cacheJson["remote"] = RemoteJson(cache.m_remote);
      PrintJson({{"library", settings.m_library},
                 {"cache", cacheJson},
                 {"items", items},
                 {"summary", SummaryJson(summary)},
                 {"interrupted", !finished}});
    }
    for (const SItemState& item : session.GetItems()) {
      if (!item.IsUpToDate()) status = kExitItemsFailed;
    }
    if (!finished) {
      std::fprintf(stderr, "velmora: interrupted\n");
      status = kExitInterrupted;
    } else {
      // Every item is settled and reported: nothing asks the handles again.
      session.KeepHandlesUntilExit();
    }
  }
  events.Finish();
  // The library outlives the plug-in's handles and the host; it is not read again.
  KeepUntilExit(std::move(library));
  return status;
}

}  // namespace

void AddBinarizeCommand(CLI::App& app, CommandAction& action) {
  auto settings = std::make_shared<SBinarizeSettings>();
  CLI::App* command = app.add_subcommand(
      "binarize", "Binarize every compound of a library (or the named ones), using the cache");
  command->add_option("LIBRARY", settings->m_library, "Item library file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_option("ITEM", settings->m_items,
                      "Compounds (or items a module binarizes) to binarize, by name or id");
  AddHostOptions(*command, settings->m_host, true);
  AddCacheOptions(*command, settings->m_cache);
  AddCompileOptions(*command, settings->m_compile);
  command->add_flag("--json", settings->m_json, "Print one JSON document instead of text");
  command->add_flag("--explain", settings->m_explain,
                    "Say beside each compiled item why it was compiled");
  command->add_option("--trace", settings->m_traceFile,
                      "Write the run to this file as a trace (Trace Event JSON, for Perfetto or "
                      "chrome://tracing)");
  command->callback(
      [settings, &action] { action = [settings] { return RunBinarize(*settings); }; });
}

}  // namespace velmora
