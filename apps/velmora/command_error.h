#pragma once

// Exit statuses of the command, the error that carries a usage or input
// problem (a bad library file, an unknown item, a missing plug-in) from
// wherever it is found to main, which prints it and exits with status 2,
// and the failure of a command that had started (an item that could not be
// binarized, a VM run that failed), which main prints the same way and
// exits with its status.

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

class CCommandFailure : public std::runtime_error {
 public:
  CCommandFailure(const std::string& message, int status);
  int GetStatus() const { return m_status; }

 private:
  int m_status;
};

}  // namespace velmora
