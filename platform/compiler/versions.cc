/*
 * Answers version queries with built-in numbers unless a test has stored an override. The two
 * overrides are independent atomics, and relaxed ordering is enough because no other data is
 * published through them.
 */
#include "compiler/versions.h"

#include <atomic>

#include "compiler/bytecode.h"

namespace ondrel {
namespace compiler {

namespace {
constexpr unsigned int kCompilerVersion = 1;
// Test overrides; 0 means none.
std::atomic<unsigned int> gCompilerVersionOverride{0};
std::atomic<unsigned int> gBackendVersionOverride{0};
}  // namespace

unsigned int GetCompilerVersion() {
  const unsigned int number = gCompilerVersionOverride.load(std::memory_order_relaxed);
  return number != 0 ? number : kCompilerVersion;
}

unsigned int GetBackendVersion(unsigned int kind) {
  // Tested before the override is read, so a test override cannot change the 0 reported for other
  // kinds.
  if (kind != 0) return 0;
  const unsigned int number = gBackendVersionOverride.load(std::memory_order_relaxed);
  return number != 0 ? number : bytecode::kFormatVersion;
}

void SetCompilerVersionForTesting(unsigned int number) {
  gCompilerVersionOverride.store(number, std::memory_order_relaxed);
}

void SetBackendVersionForTesting(unsigned int number) {
  gBackendVersionOverride.store(number, std::memory_order_relaxed);
}

}  // namespace compiler
}  // namespace ondrel
