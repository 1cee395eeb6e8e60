#pragma once

// CTrackedAsset: the record of one item of one library for which at least one
// client handle exists. It knows the item's current stamp (through the
// dependency holder that the item's factory makes), serves the requests of
// its handles (another handle's binarization, the disk cache, a queued or
// running task, a new task), and is the listener of its tasks on the pool.
//
// Owned by the manager, which creates it for the first handle of an item and
// ends it with Die when the last handle goes; a dying asset destroys itself
// when its last task has completed. Owns its dependency holder and its tasks;
// owns neither the handles, the manager nor the pool's task handles.
//
// No lock: everything runs on the thread that drives the pool's UI steps.
// OnTaskCompleted runs with the pool lock held, so nothing it sets off may
// call back into the pool.

#include <map>
#include <set>
#include <string>

#include "datamodel/accessors.h"
#include "datamodel/item_id.h"
#include "datamodel/notifications.h"
#include "framework/asset_dependency.h"
#include "framework/binarization_records.h"
#include "framework/export.h"
#include "framework/thread_pool.h"

namespace ondrel {
namespace compiler {

class CBinarizationHandle;
class CBinarizationManager;

class VELMORA_EXPORT CTrackedAsset : public kesh::fwk::IThreadPoolTaskStatus,
                                     public ondrel::datamodel::IItemLibraryNotification,
                                     public kesh::fwk::IVersionedAsset {
 public:
  CTrackedAsset(ondrel::datamodel::MasterItemLibraryAccessor& library,
                const ondrel::datamodel::ItemID& item, CBinarizationManager* manager);
  ~CTrackedAsset() override;

  CTrackedAsset(const CTrackedAsset&) = delete;
  CTrackedAsset& operator=(const CTrackedAsset&) = delete;

  // The manager's calls.
  void Register(CBinarizationHandle* handle);
  void Unregister(CBinarizationHandle* handle);
  void Die();
  const std::set<CBinarizationHandle*>& GetAllHandles() const { return m_handles; }

  // The handle's calls.
  void Binarize(CBinarizationHandle* requester, bool wait, bool useCache);
  void Abort(CBinarizationHandle* handle);
  void ForceDirty();

  // Drops the library registration and the dependency holder.
  void Clear();

  // The item's current stamp, recomputed through the holder when stale.
  const kesh::fwk::CBinarizationStamp& GetBinarizationStampOfDatabase() const;
  const kesh::fwk::CDBVersionNumber& GetDBVersion() const { return m_dbVersion; }
  kesh::fwk::IAssetDependencyHolder* GetDependencyHolder() const { return m_dependencyHolder; }
  const ondrel::datamodel::ItemID& GetItem() const { return m_item; }
  std::string GetItemName();
  ondrel::datamodel::MasterItemLibraryAccessor GetLibrary() { return m_library; }

  // IThreadPoolTaskStatus
  void OnTaskStarted(kesh::fwk::IThreadPoolTaskHandle* task) override;
  void OnTaskCompleted(kesh::fwk::IThreadPoolTaskHandle* task) override;

  // IItemLibraryNotification: only the end of a batch matters.
  void OnBeginChanges(ondrel::datamodel::ItemLibraryAccessor&) override {}
  void OnEndChanges(ondrel::datamodel::ItemLibraryAccessor& library) override;
  void LibraryInvalidated(ondrel::datamodel::ItemLibraryAccessor&) override {}
  void ItemNameChanged(ondrel::datamodel::ItemLibraryAccessor&,
                       const ondrel::datamodel::ItemID&) override {}
  void ItemTagsChanged(ondrel::datamodel::ItemLibraryAccessor&, const ondrel::datamodel::ItemID&,
                       const char*) override {}
  void ItemAccessStateChanged(ondrel::datamodel::ItemLibraryAccessor&,
                              const ondrel::datamodel::ItemID&, long) override {}
  void OnPreCommit(ondrel::datamodel::ItemLibraryAccessor&, bool*) override {}
  void OnPostCommit(ondrel::datamodel::ItemLibraryAccessor&) override {}

  // IVersionedAsset
  bool IsDirty() override { return m_dirty; }
  void ResetDirty() override { m_dirty = false; }
  void SetDirty() override;

 private:
  void RemoveTask(kesh::fwk::IThreadPoolTaskHandle* task);
  void UpdateIfDirty();
  // Steps of Binarize.
  bool ShareFromOtherHandle(CBinarizationHandle* requester);
  kesh::fwk::IThreadPoolTaskHandle* JoinTask(CBinarizationHandle* requester);
  kesh::fwk::IThreadPoolTaskHandle* QueueNewTask(CBinarizationHandle* requester);
  void Attach(CBinarizationHandle* requester, kesh::fwk::IThreadPoolTaskHandle* task);
  void UnregisterNotification();
  bool IsHandle(CBinarizationHandle* handle) const { return m_handles.count(handle) != 0; }

  ondrel::datamodel::UnspecifiedAccessor m_notificationAccessor;
  ondrel::datamodel::IItemLibraryNotification* m_registeredNotification = nullptr;
  ondrel::datamodel::MasterItemLibraryAccessor m_library;
  ondrel::datamodel::ItemID m_item;
  CBinarizationManager* m_manager;
  std::set<CBinarizationHandle*> m_handles;
  bool m_dirty = false;
  mutable kesh::fwk::CBinarizationStamp m_databaseStamp;
  mutable bool m_stampStale = true;
  kesh::fwk::IAssetDependencyHolder* m_dependencyHolder = nullptr;
  kesh::fwk::CDBVersionNumber m_dbVersion;
  std::map<kesh::fwk::IThreadPoolTaskHandle*, std::set<CBinarizationHandle*>> m_tasks;
  std::map<CBinarizationHandle*, kesh::fwk::IThreadPoolTaskHandle*> m_handleTasks;
  bool m_dying = false;
};

}  // namespace compiler
}  // namespace ondrel
