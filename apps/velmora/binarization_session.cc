/*
 * Keeps a table of items, one per requested compound, and turns what the manager reports about
 * their handles into per-item state. Requests go out through Ask; answers come back as observer
 * and slot calls, which find the item by its handle, update it and then tell m_events. The handle
 * map stores positions in m_items, so it is rebuilt whenever an item is erased. m_unsettled
 * mirrors the m_settled flags, which therefore change only through SetSettled.
 */
#include "velmora/binarization_session.h"

#include <new>
#include <set>

#include "velmora/command_error.h"
#include "velmora/kept_until_exit.h"
#include "velmora/miss_reason_text.h"

namespace velmora {

using kesh::fwk::EBinarizationStatus;
using kesh::fwk::IBinarizationHandle;

// m_accessor is built from the member m_library, not from the parameter, which is empty after the
// move. This relies on m_library being declared before m_accessor in the class.
CBinarizationSession::CBinarizationSession(
    kesh::fwk::IBinarizationManager& manager,
    std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> library,
    const kesh::fwk::SOndrelCompilerOptions& options, unsigned int priority, IItemEvents& events)
    : m_manager(manager),
      m_library(std::move(library)),
      m_accessor(m_library),
      m_options(options),
      m_priority(priority),
      m_events(events) {
  m_manager.AddObserver(this);
  m_manager.Connect_OnBinarizationStatusChanged(this, &m_connection);
}

CBinarizationSession::~CBinarizationSession() {
  // Stop listening first: destroying a handle withdraws its request, and
  // nobody needs to hear of that any more.
  if (m_connection != nullptr) {
    m_connection->Disconnect();
    delete m_connection;  // virtual destructor of its IDestroy base
  }
  m_manager.RemoveObserver(this);
  if (m_keepHandles) {
    try {
      auto kept = std::make_shared<std::vector<std::unique_ptr<IBinarizationHandle>>>();
      // With the room reserved, the allocations that can fail come before the first handle gets an
      // owner. The catch block can then rely on finding them unowned, and the loop below deletes
      // each one once.
      kept->reserve(m_items.size());
      for (SItemState& item : m_items) {
        if (item.m_handle != nullptr) kept->emplace_back(item.m_handle);
      }
      KeepUntilExit(std::move(kept));  // out of memory, it destroys them at once
      return;
    } catch (const std::bad_alloc&) {
      // Nothing owns them yet: they are destroyed below.
    }
  }
  for (SItemState& item : m_items) delete item.m_handle;  // virtual, through IDestroy
}

namespace {

constexpr const char* kOutOfMemory = "out of memory: the item could not be asked for";

}  // namespace

// The map entry takes m_items.size() before the push, which is the position the item is about to
// get. A refusal throws before anything is recorded, while running out of memory still leaves an
// item, with a null handle, that is counted as unsettled and then failed.
SItemState& CBinarizationSession::Add(const SCompoundChoice& compound) {
  IBinarizationHandle* handle = nullptr;
  bool outOfMemory = false;
  try {
    handle = m_manager.CreateHandle(compound.m_id, m_accessor, &m_options,
                                    kesh::fwk::CBinarizationStamp());
  } catch (const std::bad_alloc&) {
    outOfMemory = true;  // the manager keeps nothing of it
  }
  if (handle == nullptr && !outOfMemory) {
    throw CInputError("the binarization manager refused item \"" + compound.m_name + "\"");
  }
  if (handle != nullptr) m_indexOfHandle[handle] = m_items.size();
  SItemState item;
  item.m_item = compound;
  item.m_handle = handle;
  m_items.push_back(item);
  ++m_unsettled;
  if (outOfMemory) {
    FailForLackOfMemory(m_items.back());
  } else {
    handle->SetPriority(m_priority);
  }
  return m_items.back();
}

void CBinarizationSession::Ask(SItemState& item,
                               const std::function<void(IBinarizationHandle&)>& request) {
  if (item.m_handle == nullptr) return;
  try {
    request(*item.m_handle);
  } catch (const std::bad_alloc&) {
    FailForLackOfMemory(item);
  }
}

void CBinarizationSession::FailForLackOfMemory(SItemState& item) {
  item.m_failure = kOutOfMemory;
  item.m_valid = false;
  item.m_origin = EOrigin::eNone;
  SetSettled(item, true);
  m_events.OnSettled(item);
}

void CBinarizationSession::Open(const std::vector<SCompoundChoice>& compounds) {
  m_items.reserve(m_items.size() + compounds.size());
  for (const SCompoundChoice& compound : compounds) Add(compound);
}

void CBinarizationSession::OpenAndRequest(const std::vector<SCompoundChoice>& compounds,
                                          const std::function<bool()>& runUIWork) {
  m_items.reserve(m_items.size() + compounds.size());
  for (const SCompoundChoice& compound : compounds) {
    Ask(Add(compound), [](IBinarizationHandle& handle) { handle.Binarize(false, false); });
    if (!runUIWork()) return;
  }
}

void CBinarizationSession::RequestAll(bool autoCompile, const std::function<bool()>& stopped) {
  // The table is reopened before the first request. Three settled items count 3 first, so an
  // immediate answer to one leaves 2; reopened one by one, the count could fall back to 0 and make
  // AllSettled true too early. Items without a handle stay settled, since no answer could come for
  // them.
  for (SItemState& item : m_items) {
    if (item.m_handle != nullptr) SetSettled(item, false);
  }
  for (SItemState& item : m_items) {
    if (stopped()) return;
    Ask(item, [autoCompile](IBinarizationHandle& handle) {
      if (autoCompile) {
        // A null stamp differs from the item's, so this also asks at once.
        handle.EnableAutoCompiling(kesh::fwk::CBinarizationStamp());
      } else {
        handle.Binarize(false, false);
      }
    });
  }
}

// Compares by m_uid. Holding a and b and given b and c, it removes a, leaves b with its handle and
// state, and adds c only when addNew is set.
CBinarizationSession::SChanges CBinarizationSession::FollowCompounds(
    const std::vector<SCompoundChoice>& compounds, bool addNew) {
  SChanges changes;
  std::set<std::string> present;
  for (const SCompoundChoice& compound : compounds) present.insert(compound.m_uid);
  std::set<std::string> held;
  for (auto it = m_items.begin(); it != m_items.end();) {
    if (present.count(it->m_item.m_uid) == 0) {
      changes.m_removed.push_back(it->m_item);
      // Forget it first, so that its withdrawal is not reported.
      IBinarizationHandle* handle = it->m_handle;
      // An item still waiting takes its count with it; otherwise AllSettled could not become true
      // again.
      if (!it->m_settled) --m_unsettled;
      it = m_items.erase(it);
      // Erasing moved the later items down one place, so their stored positions are stale until
      // rebuilt. The rebuild also drops this handle from the map, so a call made during the delete
      // finds no item.
      Reindex();
      delete handle;
    } else {
      held.insert(it->m_item.m_uid);
      ++it;
    }
  }
  if (!addNew) return changes;
  std::vector<SCompoundChoice> added;
  for (const SCompoundChoice& compound : compounds) {
    if (held.count(compound.m_uid) == 0) {
      added.push_back(compound);
      changes.m_added.push_back(compound);
    }
  }
  // With 5 items left and 2 added, only positions 5 and 6 are asked below.
  const std::size_t first = m_items.size();
  Open(added);
  for (std::size_t i = first; i < m_items.size(); ++i) {
    Ask(m_items[i], [](IBinarizationHandle& handle) {
      handle.EnableAutoCompiling(kesh::fwk::CBinarizationStamp());
    });
  }
  return changes;
}

void CBinarizationSession::Reindex() {
  m_indexOfHandle.clear();
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    // Several items may lack a handle and would share the null key.
    if (m_items[i].m_handle != nullptr) m_indexOfHandle[m_items[i].m_handle] = i;
  }
}

// Returns null for a handle the session does not hold, such as one FollowCompounds has just
// forgotten; both callbacks then ignore the call.
SItemState* CBinarizationSession::Find(IBinarizationHandle* handle) {
  auto found = m_indexOfHandle.find(handle);
  return found == m_indexOfHandle.end() ? nullptr : &m_items[found->second];
}

// Returning when nothing changes keeps the count exact: queued followed by compiling adds one only
// once, and a repeated settle cannot take the unsigned count below zero.
void CBinarizationSession::SetSettled(SItemState& item, bool settled) {
  if (item.m_settled == settled) return;
  item.m_settled = settled;
  if (settled) {
    --m_unsettled;
  } else {
    ++m_unsettled;
  }
}

void CBinarizationSession::OnHandleCreated(IBinarizationHandle*) {}

void CBinarizationSession::OnBinarizationSet(IBinarizationHandle* handle,
                                             SetBinarizationReason reason) {
  SItemState* item = Find(handle);
  if (item == nullptr) return;
  switch (reason) {
    case eFromOtherHandle:
      item->m_origin = EOrigin::eOtherHandle;
      break;
    case eFromCache:
      item->m_origin = EOrigin::eCache;
      break;
    case eFromCompilation:
      item->m_origin = EOrigin::eCompilation;
      break;
  }
  item->m_valid = handle->HasValidBinarization();
  item->m_failure = nullptr;
  item->m_missReason =
      reason == eFromCompilation ? MissReasonOf(*handle) : kesh::fwk::SMissReason();
  SetSettled(*item, true);
  // Measured from the latest compiling status: started at 10.0 s and delivered at 12.5 s gives
  // 2.5.
  item->m_compileSeconds =
      reason == eFromCompilation
          ? std::chrono::duration<double>(std::chrono::steady_clock::now() - item->m_compileStart)
                .count()
          : 0.0;
  m_events.OnSettled(*item);
}

void CBinarizationSession::OnBinarizationStatusChanged(IBinarizationHandle* handle) {
  SItemState* item = Find(handle);
  if (item == nullptr) return;
  switch (handle->GetBinarizationStatus()) {
    case kesh::fwk::eCompiling:
      item->m_compileStart = std::chrono::steady_clock::now();
      SetSettled(*item, false);
      break;
    // Reopens an item that was already settled, so AllSettled turns false until it is served or
    // aborted.
    case kesh::fwk::eOutOfDate:
    case kesh::fwk::eQueued:
      SetSettled(*item, false);
      break;
    // No OnSettled goes out for an abort; the listener learns of it from OnStatusChanged below.
    case kesh::fwk::eAborted:
      SetSettled(*item, true);
      item->m_valid = false;
      item->m_origin = EOrigin::eNone;
      break;
    case kesh::fwk::eFailed:
    case kesh::fwk::eUpToDate:
      break;  // settled by the binarization that came with it
  }
  m_events.OnStatusChanged(*item);
}

}  // namespace velmora
