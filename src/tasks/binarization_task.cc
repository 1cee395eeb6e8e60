/*
 * Carries the steps around a compile. The UI step before it gathers the context, names, claim step
 * and remote look-up that the worker uses, and the UI step after it returns the context. On the
 * worker, TakeResultOfOtherCompile may leave a remote value in m_remoteValue and return false, so
 * ServeFromRemote has to run after it to use that value.
 */
#include "tasks/binarization_task.h"

#include <new>

#include "results/base_binarization.h"

namespace ondrel {
namespace compiler {

CBaseBinarizationTask::CBaseBinarizationTask(CTrackedAsset* asset,
                                             const kesh::fwk::SBinarizationOptions* options,
                                             const kesh::fwk::CBinarizationStamp& stamp,
                                             kesh::fwk::IBinarizationManager* manager)
    : m_manager(manager),
      m_trackedAsset(asset),
      m_options(const_cast<kesh::fwk::SBinarizationOptions*>(options)->Clone()),
      m_stamp(stamp) {}

CBaseBinarizationTask::~CBaseBinarizationTask() {
  // Still set only when OnUIPostExecute has not run since the context was acquired, as that step
  // clears it; so it is released once.
  if (m_context != nullptr) m_manager->ReleaseBinarizationContext(m_context);
  delete m_options;
}

void CBaseBinarizationTask::OnUIPreExecute() {
  m_context = m_manager->AcquireBinarizationContext(m_trackedAsset);
  m_item = m_manager->GetTrackedItem(m_trackedAsset);
  m_name = VuskUID(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(m_item).c_str(), true);
  m_dbVersion = m_manager->GetTrackedDBVersion(m_trackedAsset);
  // The stamp and options are final now. Without memory for a claim step
  // the task compiles without a claim.
  try {
    m_claimStep.reset(m_manager->CreateCompileClaimStep(m_trackedAsset, m_options, m_stamp));
  } catch (const std::bad_alloc&) {
  }
  // A manager that is no event source leaves the sink null.
  auto* events = dynamic_cast<kesh::fwk::IBinarizationEventSource*>(m_manager);
  m_eventSink = events != nullptr ? events->GetEventSink() : nullptr;
  m_remoteLookup.reset(m_manager->CreateRemoteLookup(m_trackedAsset, m_options, m_stamp));
}

bool CBaseBinarizationTask::ServeFromRemote() {
  if (!m_remoteLookup || IsAborted()) return false;
  YRSmartPointer<kesh::fwk::IBinarization> found = m_remoteValue;
  if (!found) found = m_remoteLookup->Fetch(m_claimAbort);
  if (!found || IsAborted()) return false;
  SetResult(found.get());
  m_fromRemote = true;
  // The file is written here, not at the delivery on the UI thread; a claim
  // on its name goes once the file is there, for a process waiting on it.
  m_remoteFileStored = m_remoteLookup->StoreFetchedFile();
  // When the write fails, the claim stays with the task until its destruction.
  if (m_remoteFileStored) m_claimStep.reset();
  return true;
}

void CBaseBinarizationTask::OnUIPostExecute() {
  if (m_context == nullptr) return;
  m_manager->ReleaseBinarizationContext(m_context);
  m_context = nullptr;
}

// The flag is set before the raise, so a worker that the raise wakes from a wait finds IsAborted
// true and drops what it was given.
void CBaseBinarizationTask::OnAbort() {
  m_aborted.store(true, std::memory_order_release);
  m_claimAbort.Raise();
}

bool CBaseBinarizationTask::TakeResultOfOtherCompile() {
  // A value the remote tier holds needs no claim: ServeFromRemote serves it.
  if (m_remoteLookup && !IsAborted()) m_remoteValue = m_remoteLookup->FetchWithoutClaim();
  // False here means no claim was taken: either the remote value is enough or there is no claim
  // step.
  if (m_remoteValue || m_claimStep == nullptr) return false;
  YRSmartPointer<kesh::fwk::IBinarization> other = m_claimStep->ClaimOrWait(m_claimAbort);
  if (!other || IsAborted()) return false;
  SetResult(other.get());
  m_resultOfOtherCompile = true;
  return true;
}

void CBaseBinarizationTask::SetCompilerOptions(const kesh::fwk::SBinarizationOptions* options) {
  // Cloned before the old options are deleted, so passing the task's own options works.
  kesh::fwk::SBinarizationOptions* clone =
      const_cast<kesh::fwk::SBinarizationOptions*>(options)->Clone();
  delete m_options;
  m_options = clone;
}

CBinarizedBlock* CBaseBinarizationTask::GetBaseBinarizationBlock() {
  // The cast also gives null while there is no result. The pointer returned leads into m_result
  // and lasts only as long as that object.
  auto* base = dynamic_cast<CBaseBinarization*>(m_result.get());
  return base != nullptr ? &base->GetBlockContent() : nullptr;
}

CBinarizationMessages* CBaseBinarizationTask::GetBaseBinarizationMessages() {
  auto* base = dynamic_cast<CBaseBinarization*>(m_result.get());
  return base != nullptr ? &base->GetMessageList() : nullptr;
}

int* CBaseBinarizationTask::GetBaseBinarizationResult() {
  auto* base = dynamic_cast<CBaseBinarization*>(m_result.get());
  return base != nullptr ? &base->GetResultCode() : nullptr;
}

}  // namespace compiler
}  // namespace ondrel
