// `velmora selftest`: the thread pool's self-test. Without options it calls
// the pool service's own RunSelfTest (the nine scenarios, then the
// background load, which ends when the pool shuts down); with --scenario N
// or --quick it runs the scenarios one by one through the pool's
// IThreadPoolSelfTest and reports each.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "framework/thread_pool.h"
#include "framework/thread_pool_self_test.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/plugin_host.h"

namespace velmora {
namespace {

struct SSelftestSettings {
  int m_scenario = 0;  // 0: all
  bool m_quick = false;
  SHostSettings m_host;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes one of two paths: with neither option the pool runs its whole self-test in one call; with
// either, scenarios run one at a time, each timed and reported by itself.
int RunSelftest(const SSelftestSettings& settings) {
  CPluginHost host(settings.m_host);
  kesh::fwk::IThreadPool& pool = host.StartPool(settings.m_host.ResolveThreadCount());
  const auto start = std::chrono::steady_clock::now();
  if (settings.m_scenario == 0 && !settings.m_quick) {
    std::printf("self-test: running the nine scenarios...\n");
    // Flushed so that the line shows before the long call even when stdout is a pipe or a file.
    std::fflush(stdout);
    pool.RunSelfTest();
    host.GetLoop().RunUntilIdle();
    std::printf("self-test: done in %.2f s\n", SecondsSince(start));
    return kExitSuccess;
  }
  // The range is inclusive: --quick alone gives 1 to 9, --scenario 4 gives 4 to 4.
  const int first = settings.m_scenario == 0 ? 1 : settings.m_scenario;
  const int last = settings.m_scenario == 0 ? 9 : settings.m_scenario;
  // Single scenarios are an extra interface of the pool object, so the cast yields null for a pool
  // that lacks it.
  auto* scenarios = dynamic_cast<kesh::fwk::IThreadPoolSelfTest*>(&pool);
  if (scenarios == nullptr)
    throw CInputError("the plug-in's thread pool runs no single self-test scenarios");
  for (int number = first; number <= last; ++number) {
    const auto scenarioStart = std::chrono::steady_clock::now();
    std::size_t completed = 0;
    try {
      completed = scenarios->RunSelfTestScenario(number, settings.m_quick);
    } catch (const std::exception& e) {
      // The first failure ends the run: later scenarios are not started, the pool is shut down and
      // the loop is run before the exit code is returned.
      std::printf("scenario %d: failed: %s\n", number, e.what());
      pool.Shutdown(3.0);
      host.GetLoop().RunUntilIdle();
      return kExitItemsFailed;
    }
    host.GetLoop().RunUntilIdle();
    std::printf("scenario %d: done in %.2f s (%zu tasks completed)\n", number,
                SecondsSince(scenarioStart), completed);
    std::fflush(stdout);
  }
  std::printf("self-test: done in %.2f s\n", SecondsSince(start));
  return kExitSuccess;
}

}  // namespace

void AddSelftestCommand(CLI::App& app, CommandAction& action) {
  // Shared because CLI11 writes the parsed options into these settings after this function has
  // returned, and the action reads them later still; both lambdas hold a reference count.
  auto settings = std::make_shared<SSelftestSettings>();
  CLI::App* command = app.add_subcommand("selftest", "Run the thread pool's self-test scenarios");
  command->add_option("--scenario", settings->m_scenario, "Run only this scenario (1 to 9)")
      ->check(CLI::Range(1, 9));
  command->add_flag("--quick", settings->m_quick,
                    "Run scenarios 6 to 9 with a few batches instead of a hundred");
  AddHostOptions(*command, settings->m_host, true);
  // The callback runs nothing itself, it only stores the action. It holds action by reference, so
  // the caller's variable must live until parsing is over.
  command->callback(
      [settings, &action] { action = [settings] { return RunSelftest(*settings); }; });
}

}  // namespace velmora
