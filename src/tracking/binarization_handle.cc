/*
 * Passes one client's requests on to the item's shared tracked asset and keeps what comes back for
 * that client. A request leaves through Binarize; the result arrives through
 * SetCurrentBinarization, which stores it with its stamp, sets the status, fires the signals and
 * then tells the manager. Whether the handle is current is judged by comparing the held stamp with
 * the asset's database stamp. Manager and asset must both still be there when the handle is
 * destroyed, since the destructor calls into them.
 */
#include "tracking/binarization_handle.h"

#include "tracking/binarization_manager.h"
#include "tracking/cache_file_origin.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

using kesh::fwk::CBinarizationStamp;
using kesh::fwk::EBinarizationStatus;

CBinarizationHandle::CBinarizationHandle(CBinarizationManager* manager, CTrackedAsset* asset,
                                         const kesh::fwk::SBinarizationOptions* options,
                                         const CBinarizationStamp& stamp)
    : m_manager(manager),
      m_trackedAsset(asset),
      m_status(kesh::fwk::eOutOfDate),
      m_options(const_cast<kesh::fwk::SBinarizationOptions*>(options)->Clone()),
      m_currentStamp(stamp) {
  // The client's stamp alone decides this: the status can start as eUpToDate while no binarization
  // is held and HasValidBinarization is still false. No signal fires for it.
  if (stamp == asset->GetBinarizationStampOfDatabase()) m_status = kesh::fwk::eUpToDate;
}

CBinarizationHandle::~CBinarizationHandle() {
  // Slots that hear the withdrawal already see no options and no auto-compiling.
  delete m_options;
  m_options = nullptr;
  m_autoCompiling = false;
  // The manager finds the table entry through this handle's GetLibrary and GetItem, so
  // m_trackedAsset must still be valid here. If this was the last handle the asset is told to die,
  // so nothing below may use it.
  m_manager->ReleaseHandle(this);
  m_currentBinarization.reset();
  m_statusChanged.disconnect_all_slots();
}

void CBinarizationHandle::Connect_OnBinarizationStatusChanged(
    kesh::fwk::IBinarizationHandle_Slot* slot, kesh::signalling::IConnection** connection) {
  ConnectStatusSlot(m_statusChanged, slot, connection);
}

std::string CBinarizationHandle::GetItemName() const { return m_trackedAsset->GetItemName(); }

const ondrel::datamodel::ItemID& CBinarizationHandle::GetItem() const {
  return m_trackedAsset->GetItem();
}

ondrel::datamodel::MasterItemLibraryAccessor CBinarizationHandle::GetLibrary() const {
  return m_trackedAsset->GetLibrary();
}

kesh::fwk::IBinarizationManager* CBinarizationHandle::GetBinarizationManager() const {
  return m_manager;
}

const kesh::fwk::SBinarizationOptions* CBinarizationHandle::GetBinarizationOptions() const {
  return m_options;
}

kesh::fwk::IAssetDependencyHolder* CBinarizationHandle::GetDependencyHolder() const {
  return m_trackedAsset->GetDependencyHolder();
}

void CBinarizationHandle::SetPriority(unsigned int priority) { m_priority = priority; }

unsigned int CBinarizationHandle::GetPriority() const { return m_priority; }

// A second call while enabled returns before looking at its stamp. The first requests a compile,
// unforced and without waiting, only if the client's stamp differs from the database's.
void CBinarizationHandle::EnableAutoCompiling(const CBinarizationStamp& stamp) {
  if (m_autoCompiling) return;
  m_autoCompiling = true;
  if (stamp != GetBinarizationStampOfDatabase()) Binarize(false, false);
}

void CBinarizationHandle::DisableAutoCompiling() { m_autoCompiling = false; }

bool CBinarizationHandle::IsAutoCompiling() const { return m_autoCompiling; }

// Compares stamps and ignores m_status, so the two can disagree: once the database stamp moves on
// this is false, while the status stays until somebody sets it.
bool CBinarizationHandle::IsUpToDate() const {
  return m_currentStamp == m_trackedAsset->GetBinarizationStampOfDatabase();
}

bool CBinarizationHandle::HasValidBinarization() const {
  return m_currentBinarization && m_currentBinarization->IsValid();
}

// The result says that some binarization is held, not that it is valid: a failed one that is not
// null still gives true. With force, the asset shared by the item's handles is made dirty, not
// just this handle.
bool CBinarizationHandle::Binarize(YRSmartPointer<IBinarization>& binarization, bool force) {
  if (force) m_trackedAsset->ForceDirty();
  m_trackedAsset->Binarize(this, true, true);
  return GetCurrentBinarization(binarization);
}

void CBinarizationHandle::Binarize(bool force, bool wait) {
  if (force) m_trackedAsset->ForceDirty();
  m_trackedAsset->Binarize(this, wait, true);
}

bool CBinarizationHandle::GetCurrentBinarization(
    YRSmartPointer<IBinarization>& binarization) const {
  binarization = m_currentBinarization;
  return static_cast<bool>(binarization);
}

CBinarizationStamp CBinarizationHandle::GetBinarizationStampOfDatabase() const {
  return m_trackedAsset->GetBinarizationStampOfDatabase();
}

EBinarizationStatus CBinarizationHandle::GetBinarizationStatus() const { return m_status; }

void CBinarizationHandle::Abort() { m_trackedAsset->Abort(this); }

void CBinarizationHandle::SetBinarizationStatus(EBinarizationStatus status, bool force) {
  if (status != m_status) {
    // Stored before the signals fire, so a slot that asks GetBinarizationStatus sees the new
    // value.
    m_status = status;
    m_manager->m_statusSignal(this);
    m_statusChanged(this);
  } else if (force) {
    m_statusChanged(this);
  }
}

void CBinarizationHandle::SetCurrentBinarization(IBinarization* binarization,
                                                 SetBinarizationReason reason,
                                                 kesh::fwk::SCompiledStampInputs* compiled) {
  SetCurrentBinarization(binarization, reason, compiled, SCacheFileOrigin());
}

void CBinarizationHandle::SetCurrentBinarization(IBinarization* binarization,
                                                 SetBinarizationReason reason,
                                                 kesh::fwk::SCompiledStampInputs* compiled,
                                                 const SCacheFileOrigin& origin) {
  // Binarization and stamp are both in place before the status signals, so slots can fetch the new
  // result. Null gives a default stamp and eFailed; an invalid binarization also gives eFailed but
  // keeps its own stamp, so IsUpToDate can be true for a failed result.
  m_currentBinarization = binarization;
  const bool valid = binarization != nullptr && binarization->IsValid();
  if (binarization != nullptr) {
    m_currentStamp = binarization->GetBinarizationStamp();
  } else {
    m_currentStamp = CBinarizationStamp();
  }
  // Forced, because a recompile often ends in the status it began with: from eUpToDate to
  // eUpToDate, the handle's slots still hear that the binarization was replaced.
  SetBinarizationStatus(valid ? kesh::fwk::eUpToDate : kesh::fwk::eFailed, true);
  m_manager->OnCurrentBinarizationSet(this, reason, valid, compiled, origin);
}

}  // namespace compiler
}  // namespace ondrel
