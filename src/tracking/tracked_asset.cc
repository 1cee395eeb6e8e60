#include "tracking/tracked_asset.h"

#include <exception>
#include <memory>
#include <vector>

#include "framework/binarization_factory.h"
#include "host/yr_smart_pointer.h"
#include "tasks/binarization_task.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"
#include "tracking/cache_file_origin.h"

namespace ondrel {
namespace compiler {

using kesh::fwk::CBinarizationStamp;
using kesh::fwk::IThreadPoolTaskHandle;
using kesh::fwk::SBinarizationOptions;
using Reason = kesh::fwk::IBinarizationObserver::SetBinarizationReason;

namespace {

const long kLibraryNotification = 40;

CBaseBinarizationTask* TaskOf(IThreadPoolTaskHandle* handle) {
  return dynamic_cast<CBaseBinarizationTask*>(handle->GetTask());
}

// Options are passed as const but their operations are not const-qualified.
SBinarizationOptions* Mutable(const SBinarizationOptions* options) {
  return const_cast<SBinarizationOptions*>(options);
}

}  // namespace

CTrackedAsset::CTrackedAsset(ondrel::datamodel::MasterItemLibraryAccessor& library,
                             const ondrel::datamodel::ItemID& item, CBinarizationManager* manager)
    : m_library(library), m_item(item), m_manager(manager) {
  m_notificationAccessor.ResetContext(library.GetContext(), library.GetContextIndex());
  if (m_notificationAccessor.GetContext() != nullptr)
    m_notificationAccessor.RefreshInterfacePointer();
  ondrel::datamodel::IItemLibraryNotification* self = this;
  m_notificationAccessor.GetContext()->RegisterNotification(
      self, kLibraryNotification, m_notificationAccessor.GetContextIndex());
  m_registeredNotification = self;

  // An item without a factory gets no holder: it serves nothing and queues nothing.
  try {
    if (kesh::fwk::IBinarizationFactory* factory = m_manager->GetFactory(m_item)) {
      m_dependencyHolder = factory->CreateDependencyHolder();
      if (m_dependencyHolder != nullptr) m_dependencyHolder->SetFrom(m_library, m_item, this);
    }
  } catch (...) {
    // No destructor runs for an asset that is not made: the library must not
    // keep calling it.
    Clear();
    throw;
  }
}

CTrackedAsset::~CTrackedAsset() {
  Clear();
  UnregisterNotification();
}

void CTrackedAsset::UnregisterNotification() {
  if (m_registeredNotification != nullptr && m_notificationAccessor.IsValid()) {
    m_notificationAccessor.GetContext()->UnregisterNotification(
        m_registeredNotification, kLibraryNotification, m_notificationAccessor.GetContextIndex());
    m_notificationAccessor.Clear();
    m_registeredNotification = nullptr;
  }
}

void CTrackedAsset::Clear() {
  UnregisterNotification();
  delete m_dependencyHolder;
  m_dependencyHolder = nullptr;
  m_stampStale = true;
}

void CTrackedAsset::Die() {
  if (m_tasks.empty()) {
    delete this;
    return;
  }
  Clear();
  m_dying = true;
}

std::string CTrackedAsset::GetItemName() { return m_library.GetItemName(m_item, true, nullptr); }

const CBinarizationStamp& CTrackedAsset::GetBinarizationStampOfDatabase() const {
  if (m_stampStale && m_dependencyHolder != nullptr) {
    kesh::fwk::CTimedStep step(m_manager->GetEventSink(), kesh::fwk::EBinarizationStep::eStamp);
    m_databaseStamp = m_dependencyHolder->GetBinarizationStamp();
    m_stampStale = false;
    step.Report(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(m_item), std::string());
  }
  return m_databaseStamp;
}

void CTrackedAsset::Register(CBinarizationHandle* handle) {
  for (CBinarizationHandle* other : m_handles) {
    if (!Mutable(other->GetBinarizationOptions())->IsCompatible(handle->GetBinarizationOptions())) {
      continue;
    }
    YRSmartPointer<kesh::fwk::IBinarization> held;
    if (other->GetCurrentBinarization(held)) {
      handle->SetCurrentBinarization(held.get(), Reason::eFromOtherHandle);
      break;
    }
  }
  m_handles.insert(handle);
}

void CTrackedAsset::Unregister(CBinarizationHandle* handle) {
  Abort(handle);
  m_handles.erase(handle);
}

void CTrackedAsset::SetDirty() {
  m_dirty = true;
  ++m_dbVersion.m_counter;
  m_stampStale = true;
}

void CTrackedAsset::OnEndChanges(ondrel::datamodel::ItemLibraryAccessor&) {
  if (m_dependencyHolder != nullptr) m_dependencyHolder->OnEndChanges();
  if (m_dirty) UpdateIfDirty();
}

void CTrackedAsset::ForceDirty() {
  SetDirty();
  UpdateIfDirty();
}

void CTrackedAsset::UpdateIfDirty() {
  if (!m_dirty) return;
  // Slots may destroy handles while they hear a status: walk a copy and skip
  // handles that went meanwhile.
  const std::vector<CBinarizationHandle*> handles(m_handles.begin(), m_handles.end());
  for (CBinarizationHandle* handle : handles) {
    if (IsHandle(handle)) handle->SetBinarizationStatus(kesh::fwk::eOutOfDate, false);
  }
  m_dirty = false;
  for (CBinarizationHandle* handle : handles) {
    if (IsHandle(handle) && handle->IsAutoCompiling()) Binarize(handle, false, true);
  }
}

bool CTrackedAsset::ShareFromOtherHandle(CBinarizationHandle* requester) {
  for (CBinarizationHandle* other : m_handles) {
    if (other == requester || !other->IsUpToDate()) continue;
    if (!Mutable(other->GetBinarizationOptions())
             ->IsCompatible(requester->GetBinarizationOptions())) {
      continue;
    }
    YRSmartPointer<kesh::fwk::IBinarization> held;
    if (other->GetCurrentBinarization(held)) {
      // Served at once: leave the task of an earlier request first, or its
      // older result would replace this one when it completes.
      Abort(requester);
      requester->SetCurrentBinarization(held.get(), Reason::eFromOtherHandle);
      return true;
    }
  }
  return false;
}

IThreadPoolTaskHandle* CTrackedAsset::JoinTask(CBinarizationHandle* requester) {
  const CBinarizationStamp& stamp = GetBinarizationStampOfDatabase();
  for (auto& [taskHandle, waiting] : m_tasks) {
    if (taskHandle->IsAborted()) continue;
    CBaseBinarizationTask* task = TaskOf(taskHandle);
    if (taskHandle->IsQueued()) {
      std::unique_ptr<SBinarizationOptions> merged(
          Mutable(requester->GetBinarizationOptions())->Clone());
      if (!merged->Merge(task->GetBinarizationOptions())) continue;
      task->SetCompilerOptions(merged.get());
      task->ResetCurrentBinarizationStamp(stamp);
      const unsigned int priority = std::max(requester->GetPriority(), taskHandle->GetPriority());
      m_manager->GetThreadPool()->SetTaskPriority(taskHandle, priority);
      requester->SetBinarizationStatus(kesh::fwk::eQueued, false);
      return taskHandle;
    }
    if (task->GetCurrentBinarizationStamp() == stamp &&
        Mutable(task->GetBinarizationOptions())
            ->IsCompatible(requester->GetBinarizationOptions()) &&
        !waiting.empty()) {
      requester->SetBinarizationStatus((*waiting.begin())->GetBinarizationStatus(), false);
      return taskHandle;
    }
  }
  return nullptr;
}

IThreadPoolTaskHandle* CTrackedAsset::QueueNewTask(CBinarizationHandle* requester) {
  kesh::fwk::IBinarizationFactory* factory = m_manager->GetFactory(m_item);
  kesh::fwk::IThreadPool* pool = m_manager->GetThreadPool();
  if (factory == nullptr || pool == nullptr) return nullptr;
  // Destroyed here unless the pool takes it (it is not started, or AddTask
  // throws); once queued, its completion destroys it.
  std::unique_ptr<kesh::fwk::IThreadPoolTask> task(factory->CreateTask(
      this, requester->GetBinarizationOptions(), GetBinarizationStampOfDatabase(), m_manager));
  if (task == nullptr) return nullptr;
  IThreadPoolTaskHandle* taskHandle = pool->AddTask(task.get(), requester->GetPriority(), this);
  if (taskHandle != nullptr) {
    task.release();
    m_manager->OnTaskQueued();
  }
  requester->SetBinarizationStatus(kesh::fwk::eQueued, false);
  return taskHandle;
}

void CTrackedAsset::Attach(CBinarizationHandle* requester, IThreadPoolTaskHandle* task) {
  m_tasks[task].insert(requester);
  m_handleTasks[requester] = task;
}

void CTrackedAsset::Binarize(CBinarizationHandle* requester, bool wait, bool useCache) {
  // eUpToDate only says that a valid binarization is held: one handed over
  // from another handle, or delivered by a task that an edit overtook, may
  // be of an older stamp, and a request must then still be served.
  if (requester->GetBinarizationStatus() == kesh::fwk::eUpToDate &&
      requester->HasValidBinarization() && requester->IsUpToDate()) {
    return;
  }
  if (m_dependencyHolder == nullptr) return;  // no factory for the item: nothing to serve
  if (ShareFromOtherHandle(requester)) return;
  if (useCache) {
    SCacheFileOrigin origin;
    YRSmartPointer<kesh::fwk::IBinarization> cached =
        m_manager->LoadFromCache(requester, this, &origin.m_inCacheFolder);
    if (cached) {
      Abort(requester);  // as above
      requester->SetCurrentBinarization(cached.get(), Reason::eFromCache, nullptr, origin);
      return;
    }
  }

  IThreadPoolTaskHandle* task = nullptr;
  auto own = m_handleTasks.find(requester);
  if (own != m_handleTasks.end()) {
    if (!own->second->IsQueued() &&
        TaskOf(own->second)->GetCurrentBinarizationStamp() == GetBinarizationStampOfDatabase()) {
      task = own->second;
    } else if (!own->second->IsQueued()) {
      Abort(requester);
    }
  }
  if (task == nullptr) {
    // A handle waits for one task at most: leave a queued task before joining
    // another one.
    task = JoinTask(requester);
    auto current = m_handleTasks.find(requester);
    if (task != nullptr && current != m_handleTasks.end() && current->second != task) {
      const kesh::fwk::EBinarizationStatus status = requester->GetBinarizationStatus();
      Abort(requester);
      requester->SetBinarizationStatus(status, false);
    }
  }
  if (task == nullptr) {
    if (m_handleTasks.count(requester) != 0) Abort(requester);
    task = QueueNewTask(requester);
    if (task == nullptr) return;
  }
  Attach(requester, task);
  if (wait) m_manager->GetThreadPool()->WaitForTask(task);
}

void CTrackedAsset::Abort(CBinarizationHandle* handle) {
  auto found = m_handleTasks.find(handle);
  if (found == m_handleTasks.end()) return;
  IThreadPoolTaskHandle* taskHandle = found->second;
  m_handleTasks.erase(found);
  std::set<CBinarizationHandle*>& waiting = m_tasks.at(taskHandle);
  waiting.erase(handle);

  kesh::fwk::IThreadPool* pool = m_manager->GetThreadPool();
  if (waiting.empty()) {
    // A completed task needs no abort (its completion delivers to nobody), and
    // aborting it from inside a delivery would take the pool lock again.
    if (!taskHandle->IsCompleted()) pool->AbortTask(taskHandle);
  } else if (taskHandle->IsQueued()) {
    auto first = waiting.begin();
    std::unique_ptr<SBinarizationOptions> merged(
        Mutable((*first)->GetBinarizationOptions())->Clone());
    unsigned int priority = (*first)->GetPriority();
    for (auto other = std::next(first); other != waiting.end(); ++other) {
      merged->Merge((*other)->GetBinarizationOptions());
      priority = std::max(priority, (*other)->GetPriority());
    }
    TaskOf(taskHandle)->SetCompilerOptions(merged.get());
    pool->SetTaskPriority(taskHandle, priority);
  }
  handle->SetBinarizationStatus(kesh::fwk::eAborted, false);
}

void CTrackedAsset::OnTaskStarted(IThreadPoolTaskHandle* task) {
  if (task->IsAborted()) return;
  auto entry = m_tasks.find(task);
  if (entry == m_tasks.end()) return;
  const std::vector<CBinarizationHandle*> waiting(entry->second.begin(), entry->second.end());
  for (CBinarizationHandle* handle : waiting) {
    handle->SetBinarizationStatus(kesh::fwk::eCompiling, false);
  }
}

void CTrackedAsset::OnTaskCompleted(IThreadPoolTaskHandle* task) {
  // Whatever a handle's listener throws (out of memory, say), every handle
  // still hears of the result and the task goes: the pool deletes the task
  // handle when this returns. The first exception goes on afterwards.
  std::exception_ptr failure;
  kesh::fwk::CTimedStep step(m_manager->GetEventSink(), kesh::fwk::EBinarizationStep::eDelivery);
  std::size_t delivered = 0;
  try {
    auto entry = m_tasks.find(task);
    if (!task->IsAborted() && entry != m_tasks.end()) {
      CBaseBinarizationTask* done = TaskOf(task);
      YRSmartPointer<kesh::fwk::IBinarization> result(done->GetResult());
      // Another process's compile, read from the cache folder, and a value
      // of the remote tier are cache files to the handles.
      const bool compiled = !done->IsResultOfOtherCompile() && !done->IsFromRemote();
      const Reason reason = compiled ? Reason::eFromCompilation : Reason::eFromCache;
      if (result && done->IsResultOfOtherCompile()) m_manager->CountOtherCompile();
      if (result && compiled) m_manager->CountCompile(result->IsValid());
      // Another process's compile was read from its file in the cache
      // folder; a remote value comes with its verified bytes.
      SCacheFileOrigin origin;
      origin.m_inCacheFolder = done->IsResultOfOtherCompile();
      origin.m_bytes = done->GetRemoteFile();
      origin.m_stored = done->IsRemoteFileStored();
      origin.m_published = done->IsRemoteFilePublished();
      if (result) {
        // A slot may destroy a handle while it hears of the result: walk a
        // copy and skip handles that left the task meanwhile.
        const std::vector<CBinarizationHandle*> waiting(entry->second.begin(), entry->second.end());
        for (CBinarizationHandle* handle : waiting) {
          if (entry->second.count(handle) == 0) continue;
          try {
            ++delivered;
            handle->SetCurrentBinarization(result.get(), reason, &done->GetCompiledStampInputs(),
                                           origin);
          } catch (...) {
            if (!failure) failure = std::current_exception();
          }
        }
      }
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (step.IsReported()) {
    step.Report(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(m_item),
                std::to_string(delivered) + (delivered == 1 ? " handle" : " handles"));
  }
  RemoveTask(task);
  if (m_tasks.empty() && m_dying) delete this;
  if (failure) std::rethrow_exception(failure);
}

void CTrackedAsset::RemoveTask(IThreadPoolTaskHandle* task) {
  auto entry = m_tasks.find(task);
  if (entry != m_tasks.end()) {
    for (CBinarizationHandle* handle : entry->second) m_handleTasks.erase(handle);
    m_tasks.erase(entry);
  }
  // Also a task that was queued but never attached (Binarize threw in
  // between): it is this asset's all the same.
  delete task->GetTask();
  m_manager->OnTaskGone();
}

}  // namespace compiler
}  // namespace ondrel
