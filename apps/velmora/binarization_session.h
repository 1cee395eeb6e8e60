#pragma once

// CBinarizationSession: one handle per chosen compound of a library, and
// what became of each. The session creates the handles through the manager,
// listens to the manager's status signal and to its observer calls, and
// tells its IItemEvents of every status change and of every binarization a
// handle receives (from another handle, the cache or a compile).
//
// Ownership: the session owns the handles and its signal connection and
// destroys them (connection first) in its destructor, which must run before
// the manager goes. The manager, the library and the events object must
// outlive the session.
//
// Threads: main (UI) thread only. The observer and slot calls arrive there,
// partly during the pool's delivery of a completion, with the pool lock
// held: they only record and print, and never call into the pool.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "framework/binarization_handle.h"
#include "framework/binarization_manager.h"
#include "framework/binarization_options.h"
#include "framework/miss_reason.h"
#include "velmora/library_input.h"

namespace velmora {

enum class EOrigin { eNone, eOtherHandle, eCache, eCompilation };

struct SItemState {
  SCompoundChoice m_item;
  // Owned by the session; null when the manager could not make one (out of
  // memory), the item then failed with m_failure.
  kesh::fwk::IBinarizationHandle* m_handle = nullptr;
  EOrigin m_origin = EOrigin::eNone;  // where the last binarization came from
  bool m_settled = false;             // served (or withdrawn) since it was last out of date
  bool m_valid = false;               // the last binarization set is valid
  // From the start of its compile (status compiling) to its delivery, as the
  // host sees it; 0 for results that were not compiled. (The plug-in's own
  // GetTimeToCompile is not filled in.)
  double m_compileSeconds = 0.0;
  std::chrono::steady_clock::time_point m_compileStart;
  // Why the item could not be asked for (no memory to make its handle or
  // to serve its request); null normally, and again once a binarization
  // arrives. A static text: setting it allocates nothing.
  const char* m_failure = nullptr;
  // Why the last binarization was compiled; eUnknown for results that were not.
  kesh::fwk::SMissReason m_missReason;

  bool IsUpToDate() const {
    return m_settled && m_valid && m_handle != nullptr &&
           m_handle->GetBinarizationStatus() == kesh::fwk::eUpToDate;
  }
};

class IItemEvents {
 public:
  virtual ~IItemEvents() = default;
  virtual void OnStatusChanged(const SItemState& item) = 0;
  virtual void OnSettled(const SItemState& item) = 0;
};

class CBinarizationSession final : private kesh::fwk::IBinarizationObserver,
                                   private kesh::fwk::IBinarizationHandle_Slot {
 public:
  CBinarizationSession(kesh::fwk::IBinarizationManager& manager,
                       std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> library,
                       const kesh::fwk::SOndrelCompilerOptions& options, unsigned int priority,
                       IItemEvents& events);
  ~CBinarizationSession() override;
  CBinarizationSession(const CBinarizationSession&) = delete;
  CBinarizationSession& operator=(const CBinarizationSession&) = delete;

  // Creates one handle per compound; throws CInputError when the manager
  // refuses one. Here and below, an item whose handle cannot be made or
  // asked for lack of memory is settled as failed, with m_failure, and the
  // others go on.
  void Open(const std::vector<SCompoundChoice>& compounds);
  // Creates one handle per compound and asks it at once for its
  // binarization, as RequestAll(false) would, then calls runUIWork, so that
  // the UI work the request queued (starting a compile, delivering a result)
  // overlaps the creation of the next handles. Stops making handles when
  // runUIWork returns false (an interrupt). Throws CInputError when the
  // manager refuses one; the handles made before it stay requested.
  void OpenAndRequest(const std::vector<SCompoundChoice>& compounds,
                      const std::function<bool()>& runUIWork);
  // Asks every handle for its binarization, without waiting. With
  // autoCompile the handles also compile again by themselves after edits.
  // Stops asking once stopped() is true (an interrupt).
  void RequestAll(
      bool autoCompile, const std::function<bool()>& stopped = [] { return false; });

  // Follows a library's compounds across an edit: handles on compounds not
  // in `compounds` are destroyed; with addNew, compounds without a handle
  // get an auto-compiling one (requested at once). Returns the items added
  // and removed.
  struct SChanges {
    std::vector<SCompoundChoice> m_added;
    std::vector<SCompoundChoice> m_removed;
  };
  SChanges FollowCompounds(const std::vector<SCompoundChoice>& compounds, bool addNew);

  // The destructor hands the handles to KeepUntilExit, after it stopped
  // listening, instead of destroying them: for a run whose items are all
  // settled and reported, whose handles nothing will ask again. Freeing
  // tens of thousands of handles with their closures and results block by
  // block costs a warm run more than its look-ups.
  void KeepHandlesUntilExit() { m_keepHandles = true; }

  bool AllSettled() const { return m_unsettled == 0; }
  // How many items wait for their request to be served.
  std::size_t UnsettledCount() const { return m_unsettled; }
  const std::vector<SItemState>& GetItems() const { return m_items; }

 private:
  void OnHandleCreated(kesh::fwk::IBinarizationHandle* handle) override;
  void OnBinarizationSet(kesh::fwk::IBinarizationHandle* handle,
                         SetBinarizationReason reason) override;
  void OnBinarizationStatusChanged(kesh::fwk::IBinarizationHandle* handle) override;
  // Creates the handle of one compound and records it; throws CInputError
  // when the manager refuses it.
  SItemState& Add(const SCompoundChoice& compound);
  // Runs request (a request on the item's handle, which must exist); one
  // that runs out of memory fails the item.
  void Ask(SItemState& item, const std::function<void(kesh::fwk::IBinarizationHandle&)>& request);
  void FailForLackOfMemory(SItemState& item);
  SItemState* Find(kesh::fwk::IBinarizationHandle* handle);
  void SetSettled(SItemState& item, bool settled);
  void Reindex();

  kesh::fwk::IBinarizationManager& m_manager;
  const std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> m_library;
  const ondrel::datamodel::MasterItemLibraryAccessor m_accessor;
  kesh::fwk::SOndrelCompilerOptions m_options;
  const unsigned int m_priority;
  IItemEvents& m_events;
  kesh::signalling::IConnection* m_connection = nullptr;  // owned
  std::vector<SItemState> m_items;
  std::size_t m_unsettled = 0;  // items of m_items whose m_settled is false
  std::map<kesh::fwk::IBinarizationHandle*, std::size_t> m_indexOfHandle;
  bool m_keepHandles = false;
};

}  // namespace velmora
