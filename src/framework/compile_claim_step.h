#pragma once

// ICompileClaimStep: what a compile task does, on its worker, before it
// compiles an item that the cache did not serve: it claims the item's
// cache name against other processes that share the cache
// (framework/compile_claims.h), or, while another process holds the claim,
// waits for that process's result and serves it.
//
// Made by the manager for one task in the task's step before execution (UI
// thread; IBinarizationManager::CreateCompileClaimStep) and owned by the
// task. ClaimOrWait runs once, on the worker. The step is destroyed with the
// task on the UI thread, after the task's result was delivered (and so
// saved), which releases a claim it holds.

#include "framework/binarization.h"
#include "framework/compile_claims.h"
#include "host/yr_smart_pointer.h"

namespace kesh {
namespace fwk {

class ICompileClaimStep {
 public:
  virtual ~ICompileClaimStep() = default;
  // The result of another process's compile, read from the cache and
  // checked like any cache file (trailer, whole stream form, stamp), or null:
  // compile (holding the claim when one could be had; without one when
  // none can be had or the wait for another holder timed out). Also null,
  // at once, when abort is raised: the request was given up.
  virtual YRSmartPointer<IBinarization> ClaimOrWait(const CClaimAbort& abort) = 0;
};

}  // namespace fwk
}  // namespace kesh
