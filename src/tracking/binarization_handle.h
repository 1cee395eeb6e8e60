#pragma once

// CBinarizationHandle: what one client holds to get and follow the
// binarization of one item. Every CreateHandle makes a new handle; all handles
// of an item share the item's tracked asset, which does the real work. A
// handle carries what is particular to its client: options, priority,
// auto-compiling, the binarization it holds with that binarization's stamp,
// its status and its status signal.
//
// Owned by the client, destroyed through kesh::IDestroy (or the virtual
// destructor). Used only on the thread that drives the pool's UI steps; no
// lock. Signals fire synchronously on the thread that changes the status.
// It also says why its latest request that the cache did not serve had to
// be compiled (IMissReasonSource).

#include <utility>

#include "framework/binarization_handle.h"
#include "framework/binarization_options.h"
#include "framework/export.h"
#include "framework/miss_reason.h"
#include "framework/stamp_inputs.h"
#include "host/yr_smart_pointer.h"
#include "tracking/status_signal.h"

namespace ondrel {
namespace compiler {

class CBinarizationManager;
class CTrackedAsset;
struct SCacheFileOrigin;

class VELMORA_EXPORT CBinarizationHandle : public kesh::fwk::IBinarizationHandle,
                                           public kesh::fwk::IMissReasonSource {
 public:
  using IBinarization = kesh::fwk::IBinarization;
  using SetBinarizationReason = kesh::fwk::IBinarizationObserver::SetBinarizationReason;

  CBinarizationHandle(CBinarizationManager* manager, CTrackedAsset* asset,
                      const kesh::fwk::SBinarizationOptions* options,
                      const kesh::fwk::CBinarizationStamp& stamp);
  ~CBinarizationHandle() override;

  CBinarizationHandle(const CBinarizationHandle&) = delete;
  CBinarizationHandle& operator=(const CBinarizationHandle&) = delete;

  void Connect_OnBinarizationStatusChanged(kesh::fwk::IBinarizationHandle_Slot* slot,
                                           kesh::signalling::IConnection** connection) override;
  std::string GetItemName() const override;
  const ondrel::datamodel::ItemID& GetItem() const override;
  ondrel::datamodel::MasterItemLibraryAccessor GetLibrary() const override;
  kesh::fwk::IBinarizationManager* GetBinarizationManager() const override;
  const kesh::fwk::SBinarizationOptions* GetBinarizationOptions() const override;
  kesh::fwk::IAssetDependencyHolder* GetDependencyHolder() const override;
  // Counts from the next request; a task already queued keeps its priority.
  void SetPriority(unsigned int priority) override;
  unsigned int GetPriority() const override;
  void EnableAutoCompiling(const kesh::fwk::CBinarizationStamp& stamp) override;
  void DisableAutoCompiling() override;
  bool IsAutoCompiling() const override;
  // The held binarization's stamp equals the item's current stamp.
  bool IsUpToDate() const override;
  bool HasValidBinarization() const override;
  bool Binarize(YRSmartPointer<IBinarization>& binarization, bool force) override;
  void Binarize(bool force, bool wait) override;
  bool GetCurrentBinarization(YRSmartPointer<IBinarization>& binarization) const override;
  kesh::fwk::CBinarizationStamp GetBinarizationStampOfDatabase() const override;
  kesh::fwk::EBinarizationStatus GetBinarizationStatus() const override;
  void Abort() override;

  // IMissReasonSource
  kesh::fwk::SMissReason GetMissReason() const override { return m_missReason; }

  // Called by the manager's cache on a miss.
  void SetMissReason(kesh::fwk::SMissReason reason) { m_missReason = std::move(reason); }

  // Called by the tracked asset.
  kesh::fwk::CBinarizationStamp GetCurrentBinarizationVersion() const { return m_currentStamp; }
  // A change fires the manager's signal, then the handle's; the same status
  // with force fires only the handle's; otherwise nothing.
  void SetBinarizationStatus(kesh::fwk::EBinarizationStatus status, bool force);
  // Holds the binarization and sets eUpToDate or eFailed with force, then
  // tells the manager (observers, cache). compiled: what a compile found
  // the binarization's stamp to hash, which its save may take.
  void SetCurrentBinarization(IBinarization* binarization, SetBinarizationReason reason,
                              kesh::fwk::SCompiledStampInputs* compiled = nullptr);
  // The same, with where the binarization's cache file is already
  // (tracking/cache_file_origin.h), so that its save writes no stream form.
  void SetCurrentBinarization(IBinarization* binarization, SetBinarizationReason reason,
                              kesh::fwk::SCompiledStampInputs* compiled,
                              const SCacheFileOrigin& origin);

 private:
  StatusSignal m_statusChanged;
  CBinarizationManager* m_manager;
  CTrackedAsset* m_trackedAsset;
  kesh::fwk::EBinarizationStatus m_status;
  unsigned int m_priority = 0;  // before any SetPriority: the lowest priority
  bool m_autoCompiling = false;
  kesh::fwk::SBinarizationOptions* m_options;  // owned clone; null while being destroyed
  kesh::fwk::CBinarizationStamp m_currentStamp;
  YRSmartPointer<IBinarization> m_currentBinarization;
  kesh::fwk::SMissReason m_missReason;
};

}  // namespace compiler
}  // namespace ondrel
