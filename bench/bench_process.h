#pragma once

// For benchmarks that run the built commands: a child process timed
// wall-clock with its peak resident memory, its counters, and
// "--name=value" options.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_host.h"

namespace velmorabench {

struct SRun {
  double m_seconds = 0;
  double m_peakBytes = 0;
};

// Runs argv with standard output and error sent to /dev/null; throws when
// it cannot be run, is killed or, unless mustSucceed is false, exits with a
// status other than 0.
inline SRun RunChild(const std::vector<std::string>& arguments, bool mustSucceed = true) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) throw std::runtime_error("wait4 failed");
  SRun run;
  run.m_seconds = SecondsSince(start);
  run.m_peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127 ||
      (mustSucceed && WEXITSTATUS(status) != 0)) {
    throw std::runtime_error(arguments[0] + " failed with status " + std::to_string(status));
  }
  return run;
}

// A run's peak resident memory against what it must hold: the library
// file and the results (the cache files it wrote or read).
inline void ReportMemory(benchmark::State& state, const SRun& run, double libraryBytes,
                         double resultBytes) {
  state.counters["peak_mb"] = run.m_peakBytes / 1e6;
  state.counters["library_mb"] = libraryBytes / 1e6;
  state.counters["results_mb"] = resultBytes / 1e6;
  state.counters["held_mb"] = (libraryBytes + resultBytes) / 1e6;
  state.counters["memory_ratio"] = run.m_peakBytes / (libraryBytes + resultBytes);
}

// Takes "NAME=value" (name given with its "=") into value.
inline bool TakeOption(const char* argument, const char* name, std::string& value) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(argument, name, length) != 0) return false;
  value = argument + length;
  return true;
}

}  // namespace velmorabench
