#pragma once

// Exit statuses of the command and the error that carries a usage or input
// problem (a bad library file, an unknown item, a missing plug-in) from
// wherever it is found to main, which prints it and exits with status 2.

#include <stdexcept>
#include <string>

namespace velmora {

constexpr int kExitSuccess = 0;      // every item is up to date
constexpr int kExitItemsFailed = 1;  // some item failed (or a run failed)
constexpr int kExitUsage = 2;        // bad usage or input
constexpr int kExitInterrupted = 130;

class CInputError : public std::runtime_error {
 public:
  explicit CInputError(const std::string& message);
};

}  // namespace velmora
