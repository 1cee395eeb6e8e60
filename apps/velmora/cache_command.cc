// `velmora cache stats | prune | clear | verify`: the cache folder as a
// whole, through the plug-in's administration of its cache
// (IBinaryCacheAdmin). Each acts on ROOT/Velmora/binary (read-only folders
// are never changed). Exit status: 0 success; 1 when files could not be
// removed, damaged files remain (verify), or the folder could not be
// locked, read or written; 2 bad usage.

#include <CLI/CLI.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <functional>
#include <memory>

#include "velmora/cache_report.h"
#include "velmora/cache_root.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/json_report.h"
#include "velmora/plugin_host.h"
#include "velmora/size_text.h"

namespace velmora {
namespace {

using kesh::fwk::IBinaryCacheAdmin;

// One object serves the four subcommands, whose options write into it. Exactly one subcommand is
// accepted per run, so the fields that belong to the others keep the defaults given here.
struct SCacheCommandSettings {
  SHostSettings m_host;
  SCacheSettings m_cache;
  bool m_json = false;
  bool m_zero = false;             // stats
  std::string m_olderThan;         // prune
  std::uint64_t m_keepLatest = 0;  // prune; 0: not given
  bool m_fix = false;              // verify
};

// What a subcommand does with the admin, given the folder and whether it
// exists (a missing folder is not made).
using CacheWork = std::function<int(IBinaryCacheAdmin&, const std::string& folder, bool exists)>;

// Runs one subcommand's work against the plug-in's cache administration. The root is resolved
// first, so a missing one is reported before a plug-in host is made. The host lives only for this
// call, so work must not keep the admin; what work returns becomes the exit status.
int WithCacheAdmin(const SCacheCommandSettings& settings, const CacheWork& work) {
  const std::uint64_t limit = settings.m_cache.ResolveMaxSize();
  const std::string root = settings.m_cache.ResolveRoot();
  if (root.empty()) throw CInputError("no cache root (set --cache-root, XDG_CACHE_HOME or HOME)");
  const std::string folder = CacheFolderOf(root);
  boost::system::error_code error;
  // This overload reports trouble through error instead of throwing, so a path that cannot be
  // examined counts as missing, as a plain file does.
  const bool exists = boost::filesystem::is_directory(folder, error);
  CPluginHost host(settings.m_host);
  IBinaryCacheAdmin& admin = host.GetCacheAdmin();
  // Set even when the folder is missing, because RunStats reads the limit back in that case too.
  admin.SetCacheSizeLimit(limit);
  if (exists) host.GetManager().SetCacheFolders(root.c_str(), {});
  return work(admin, folder, exists);
}

// The message goes to stderr, which keeps it out of the JSON document on stdout. Returning the
// status lets a caller report and leave in one statement.
int Failed(const std::string& error) {
  std::fprintf(stderr, "velmora: %s\n", error.c_str());
  return kExitItemsFailed;
}

// A missing folder is a success for prune, clear and verify, and with --json there is still a
// document to parse. RunStats does not come here: it shows its figures regardless.
int NothingThere(const std::string& folder, bool json) {
  if (json) {
    PrintJson({{"folder", folder}, {"exists", false}});
  } else {
    std::printf("no cache folder at %s: nothing to do\n", folder.c_str());
  }
  return kExitSuccess;
}

int RunStats(const SCacheCommandSettings& settings) {
  return WithCacheAdmin(
      settings, [&](IBinaryCacheAdmin& admin, const std::string& folder, bool exists) {
        kesh::fwk::SBinaryCacheStats stats;
        if (exists) {
          stats = admin.GetCacheStats();
          if (!stats.m_error.empty()) return Failed(stats.m_error);
        }
        // Filled in after GetCacheStats, whose result replaces the whole struct. Without a folder,
        // these two are the only fields set here and the rest stay at their defaults.
        stats.m_folder = folder;
        stats.m_sizeLimit = admin.GetCacheSizeLimit();
        // The counters are shown as they were, then zeroed.
        const std::string zeroError =
            settings.m_zero && exists ? admin.ResetCacheCounters() : std::string();
        if (settings.m_json) {
          nlohmann::json document = StatsJson(stats);
          // Present only with --zero; false means the reset failed, and the reason follows on
          // stderr.
          if (settings.m_zero) document["zeroed"] = zeroError.empty();
          PrintJson(document);
        } else {
          PrintStats(stats);
          if (settings.m_zero && zeroError.empty()) std::printf("counters set to zero\n");
        }
        // A failed reset is raised only now, after the counters have been printed, so the caller
        // still gets them.
        return zeroError.empty() ? kExitSuccess : Failed(zeroError);
      });
}

// A report with m_error prints nothing on stdout. A partial cleanup prints its figures first and
// then fails: with m_notRemoved at 3, "velmora: 3 files could not be removed" follows on stderr
// and the status is kExitItemsFailed.
int ReportCleanup(const kesh::fwk::SCacheCleanupReport& report, bool json) {
  if (!report.m_error.empty()) return Failed(report.m_error);
  if (json) {
    PrintJson(CleanupJson(report));
  } else {
    std::printf("%s\n", CleanupLine(report).c_str());
  }
  if (report.m_notRemoved == 0) return kExitSuccess;
  return Failed(std::to_string(report.m_notRemoved) + " files could not be removed");
}

// The size limit is not among the rules; it reaches the admin through SetCacheSizeLimit. A rule
// whose option was not given keeps its default from SCachePruneRules.
int RunPrune(const SCacheCommandSettings& settings) {
  kesh::fwk::SCachePruneRules rules;
  if (!settings.m_olderThan.empty()) {
    rules.m_olderThanSeconds = ParseDurationSeconds(settings.m_olderThan, "--older-than");
  }
  // Zero can only mean that the option was absent, since its PositiveNumber check turns away an
  // explicit 0.
  if (settings.m_keepLatest > 0) rules.m_keepLatest = settings.m_keepLatest;
  return WithCacheAdmin(settings,
                        [&](IBinaryCacheAdmin& admin, const std::string& folder, bool exists) {
                          if (!exists) return NothingThere(folder, settings.m_json);
                          return ReportCleanup(admin.PruneCache(rules), settings.m_json);
                        });
}

int RunClear(const SCacheCommandSettings& settings) {
  return WithCacheAdmin(settings,
                        [&](IBinaryCacheAdmin& admin, const std::string& folder, bool exists) {
                          if (!exists) return NothingThere(folder, settings.m_json);
                          return ReportCleanup(admin.ClearCache(), settings.m_json);
                        });
}

// Damage is a finding, not an error: the files are listed and counted on stdout, and the status
// alone marks the failure. Failed is kept for a report that carries m_error.
int RunVerify(const SCacheCommandSettings& settings) {
  return WithCacheAdmin(
      settings, [&](IBinaryCacheAdmin& admin, const std::string& folder, bool exists) {
        if (!exists) return NothingThere(folder, settings.m_json);
        const kesh::fwk::SCacheVerifyReport report = admin.VerifyCache(settings.m_fix);
        if (!report.m_error.empty()) return Failed(report.m_error);
        const std::uint64_t damaged = report.m_damaged.size();
        if (settings.m_json) {
          PrintJson(VerifyJson(report));
        } else {
          for (const std::string& name : report.m_damaged)
            std::printf("damaged: %s\n", name.c_str());
          // The casts match %llu on platforms where std::uint64_t is unsigned long. The newline
          // waits until the optional removed count has been added.
          std::printf(
              "%llu files checked: %llu with a matching trailer, %llu without one (older), "
              "%llu damaged",
              static_cast<unsigned long long>(report.m_checked),
              static_cast<unsigned long long>(report.m_matching),
              static_cast<unsigned long long>(report.m_older),
              static_cast<unsigned long long>(damaged));
          if (settings.m_fix) {
            std::printf(", %llu removed", static_cast<unsigned long long>(report.m_removed));
          }
          std::printf("\n");
        }
        // Succeeds when no damaged file is left: 3 found and 3 removed passes, 3 found and 2
        // removed fails, and 0 found with 0 removed passes.
        return damaged == report.m_removed ? kExitSuccess : kExitItemsFailed;
      });
}

// A subcommand of `cache` with the options every one has: where the cache
// is, which plug-in, and --json.
CLI::App* AddCacheSubcommand(CLI::App& cache, const char* name, const char* description,
                             const char* failure,
                             const std::shared_ptr<SCacheCommandSettings>& settings,
                             int (*run)(const SCacheCommandSettings&), CommandAction& action) {
  CLI::App* command = cache.add_subcommand(name, description);
  // The failure text is a clause that completes this sentence, as in "1 when damaged files
  // remain".
  command->footer(std::string("Exit status: 0 success, 1 ") + failure + ", 2 bad usage.");
  command->add_option("--cache-root", settings->m_cache.m_root,
                      "Cache root; the folder is ROOT/Velmora/binary (default: "
                      "$XDG_CACHE_HOME or ~/.cache)");
  AddPluginOptions(*command, settings->m_host);
  command->add_flag("--json", settings->m_json, "Print one JSON document instead of text");
  // Parsing only stores the work in action; nothing here runs it. The lambdas share ownership of
  // settings, which keeps it alive after AddCacheCommand returns, while action is held by
  // reference and must still exist when the callback fires.
  command->callback(
      [settings, run, &action] { action = [settings, run] { return run(*settings); }; });
  return command;
}

}  // namespace

void AddCacheCommand(CLI::App& app, CommandAction& action) {
  CLI::App* cache = app.add_subcommand("cache", "Show, clean up and check the cache folder");
  // A bare `cache` is rejected as a usage error.
  cache->require_subcommand(1);
  auto settings = std::make_shared<SCacheCommandSettings>();

  CLI::App* stats = AddCacheSubcommand(
      *cache, "stats", "Show the folder's files, bytes, limit and the counters of every run",
      "when the folder could not be read or the counters not zeroed", settings, RunStats, action);
  stats->add_flag("--zero", settings->m_zero, "Then set the counters to zero");
  AddMaxSizeOption(*stats, settings->m_cache);

  CLI::App* prune = AddCacheSubcommand(
      *cache, "prune",
      "Remove the least recently used files over the size limit, old files and stale "
      "versions, and leftovers of interrupted saves",
      "when the folder could not be locked or read, or a file could not be removed", settings,
      RunPrune, action);
  AddMaxSizeOption(*prune, settings->m_cache);
  // Kept as text here; RunPrune turns it into seconds.
  prune->add_option("--older-than", settings->m_olderThan,
                    "Also remove files not used for this long, e.g. 30d or 12h");
  prune
      ->add_option("--keep-latest", settings->m_keepLatest,
                   "Of each item and options keep only the N newest files")
      ->check(CLI::PositiveNumber);

  AddCacheSubcommand(*cache, "clear", "Remove every cache file of the folder",
                     "when the folder could not be locked or read, or a file could not be removed",
                     settings, RunClear, action);

  CLI::App* verify = AddCacheSubcommand(
      *cache, "verify", "Check every file's trailer and stamp",
      "when damaged files remain (with --fix: ones that could not be removed) or the folder "
      "could not be read",
      settings, RunVerify, action);
  verify->add_flag("--fix", settings->m_fix, "Remove the damaged files");
}

}  // namespace velmora
