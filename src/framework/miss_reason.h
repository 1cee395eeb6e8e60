#pragma once

// Why a handle's binarization was compiled rather than served from the disk
// cache, as a plain record for the host to show. Handles offer
// IMissReasonSource beside IBinarizationHandle (found with a dynamic cast).
// Items are named by uid and by name; the host chooses the words.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/export.h"

namespace kesh {
namespace fwk {

// One item of the dependency closure that differs from what the last cache
// file of the item and options was made from.
struct SClosureChange {
  enum EKind : std::int32_t {
    eEdited = 0,   // in both closures, with another content
    eAdded = 1,    // in the closure now, not then
    eRemoved = 2,  // in the closure then, not now
  };
  EKind m_kind = eEdited;
  std::string m_uid;
  std::string m_name;  // the item's name now; empty when it left the library
};

struct SToolVersionChange {
  std::string m_name;
  std::uint32_t m_before = 0;  // 0: the tool was not part of that stamp
  std::uint32_t m_after = 0;   // 0: the tool is not part of this stamp
};

struct SMissReason {
  enum EKind : std::int32_t {
    eUnknown = 0,    // no request of the handle has missed the cache
    eNotCached = 1,  // no file for this stamp, and none known for the item and options
    eChanged = 2,    // a file for another stamp of the item and options was written
    eDamaged = 3,    // a file for this stamp is there but cannot serve
    eCachingOff = 4,
  };
  EKind m_kind = eUnknown;
  // eChanged: whether m_changes and m_toolChanges say what changed since
  // that file was written; false when its explanation record is unreadable.
  bool m_changesKnown = false;
  std::vector<SClosureChange> m_changes;
  std::vector<SToolVersionChange> m_toolChanges;
};

class VELMORA_EXPORT IMissReasonSource {
 public:
  virtual ~IMissReasonSource() = default;
  // Why the handle's latest request that the cache did not serve had to be
  // compiled. UI thread, like the handle.
  virtual SMissReason GetMissReason() const = 0;
};

// Offered by managers beside IBinarizationManager (found with a dynamic
// cast). Explaining a miss reads the item's explanation record; a host that
// never shows the reasons turns that off, and its handles' GetMissReason
// then says eUnknown. On until turned off. UI thread, before the requests
// whose misses it concerns.
class VELMORA_EXPORT IMissReasonSwitch {
 public:
  virtual ~IMissReasonSwitch() = default;
  virtual void SetExplainMisses(bool explain) = 0;
};

}  // namespace fwk
}  // namespace kesh
