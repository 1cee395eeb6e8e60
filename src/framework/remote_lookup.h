#pragma once

// IRemoteLookup: what a compile task's worker asks the remote cache tier
// before it compiles. The manager makes one for a task in the task's step
// before execution (IBinarizationManager::CreateRemoteLookup), knowing the
// cache name of the task's item, options and stamp; the task owns it and
// destroys it with itself.
//
// Threads: FetchWithoutClaim, Fetch and StoreFetchedFile run on the task's
// worker thread, once each; the object is made and destroyed on the UI
// thread, after the task's result was delivered (and so uploaded), which
// releases a claim it holds.

#include <memory>
#include <vector>

#include "framework/binarization.h"
#include "framework/compile_claims.h"
#include "framework/export.h"
#include "host/yr_smart_pointer.h"

namespace kesh {
namespace fwk {

class VELMORA_EXPORT IRemoteLookup {
 public:
  virtual ~IRemoteLookup() = default;
  // The binarization stored remotely for the task, verified (check trailer,
  // stamp, whole decode); null when none serves and the task compiles.
  // With claims against duplicate compiles, a miss claims the task's cache
  // name, held by the look-up until it is destroyed, or, while another
  // process holds the claim, waits for that process's result; abort ends
  // the wait at once.
  virtual YRSmartPointer<IBinarization> Fetch(const CClaimAbort& abort) = 0;
  // The same look-up without any claim, before the task claims anything
  // else: on a hit nothing is to be claimed. A Fetch after it does not look
  // again; it claims on a miss, as Fetch does. Null by default, when Fetch
  // does it all.
  virtual YRSmartPointer<IBinarization> FetchWithoutClaim() {
    return YRSmartPointer<IBinarization>();
  }
  // The verified bytes (the whole cache file) of the binarization that
  // Fetch gave, so that storing it locally writes no stream form again;
  // null when Fetch gave none or the look-up does not keep them. Read on
  // the UI thread once the task is done.
  virtual std::shared_ptr<const std::vector<unsigned char>> GetFetchedFile() const {
    return nullptr;
  }
  // On the worker, once Fetch gave a binarization: writes its verified file
  // into the local cache folder on the calling thread, so that the UI
  // thread only delivers it. True when the file is taken care of (written,
  // or its write failed and was counted): the save then writes no file.
  virtual bool StoreFetchedFile() { return false; }
  // Whether StoreFetchedFile published the file anew (its explanation
  // record is then due). Read on the UI thread once the task is done.
  virtual bool IsFetchedFilePublished() const { return false; }
};

}  // namespace fwk
}  // namespace kesh
