/*
 * Turns SIGINT and SIGTERM into one process-wide flag that, once set, is not cleared here.
 */
#include "velmora/interrupt.h"

#include <atomic>
#include <csignal>

namespace velmora {
namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler must not take a lock");

extern "C" void OnInterruptSignal(int) { gInterrupted.store(true); }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // The reset is per signal: a SIGTERM after a first SIGINT still only sets the flag.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool IsInterrupted() { return gInterrupted.load(); }

}  // namespace velmora
