/*
 * Keeps the tables that tie items to tracked assets, and item types to factories. CreateHandle
 * makes the library entry and the asset on first need; ReleaseHandle, reached from a handle's
 * destructor, removes them again with the last handle. Results come in through
 * OnCurrentBinarizationSet, which tells the observers and then decides whether to save. Registered
 * factories and pooled contexts belong to the manager, which deletes them; observers are only
 * pointed to.
 */
#include "tracking/binarization_manager.h"

#include <new>

#include "host/system.h"
#include "tracking/binarization_handle.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

namespace {

const long kLibraryNotification = 40;

}  // namespace

CBinarizationManager::LibraryEntry::~LibraryEntry() {
  // Both tests matter: an entry whose set-up failed early was never registered, and a library that
  // has become invalid can no longer be asked to unregister.
  if (m_registeredNotification != nullptr && m_notificationAccessor.IsValid()) {
    m_notificationAccessor.GetContext()->UnregisterNotification(
        m_registeredNotification, kLibraryNotification, m_notificationAccessor.GetContextIndex());
    m_notificationAccessor.Clear();
    m_registeredNotification = nullptr;
  }
}

CBinarizationManager::CBinarizationManager() : m_upkeep(std::make_unique<CCacheUpkeepThread>()) {
  if (keshIsSystemInitialized()) {
    // Stays null when the host system is not initialized or the service does not implement
    // IThreadPool.
    m_threadPool = dynamic_cast<kesh::fwk::IThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
  }
}

CBinarizationManager::~CBinarizationManager() {
  // The run ends: the remote uploads are flushed, the counters go to the
  // cache folder, and the upkeep finishes before anything else goes.
  FlushRemoteUploads();
  FinishRun();
  if (m_writer) m_writer->Retire();
  m_upkeep.reset();
  {
    CAnnotatedLock<boost::mutex> lock(m_contextMutex);
    for (auto& entry : m_contextPool) delete entry.second;
    m_contextPool.clear();
  }
  for (auto& entry : m_factories) delete entry.second;
  m_factories.clear();
  m_observers.clear();
  // Points at one of the tiers in m_tiers, so it is cleared before they are destroyed.
  m_cacheTier = nullptr;
  m_tiers.clear();
  m_libraries.clear();
}

void CBinarizationManager::Connect_OnBinarizationStatusChanged(
    kesh::fwk::IBinarizationHandle_Slot* slot, kesh::signalling::IConnection** connection) {
  ConnectStatusSlot(m_statusSignal, slot, connection);
}

kesh::fwk::IBinarizationHandle* CBinarizationManager::CreateHandle(
    const ondrel::datamodel::ItemID& item, const ondrel::datamodel::ItemLibraryAccessor& library,
    const kesh::fwk::SBinarizationOptions* options, const kesh::fwk::CBinarizationStamp& stamp) {
  ondrel::datamodel::MasterItemLibraryAccessor master;
  master.ResetContext(library.GetContext(), library.GetContextIndex());
  if (master.GetContext() != nullptr) master.RefreshInterfacePointer();
  // All refusals come before the tables are touched, so a null result leaves no entry or asset
  // behind.
  if (!master.IsValid() || options == nullptr) return nullptr;
  if (GetFactory(item) == nullptr) return nullptr;

  CBinarizationHandle* handle = nullptr;
  try {
    LibraryEntry& entry = m_libraries[master];
    // An entry without assets is a new one, because entries are erased with their last asset. This
    // registers once per library: a first item registers, a second item of the same library finds
    // one asset and skips it.
    if (entry.m_assets.empty()) {
      entry.m_notificationAccessor.ResetContext(master.GetContext(), master.GetContextIndex());
      entry.m_notificationAccessor.RefreshInterfacePointer();
      entry.m_registeredNotification = this;
      entry.m_notificationAccessor.GetContext()->RegisterNotification(
          entry.m_registeredNotification, kLibraryNotification,
          entry.m_notificationAccessor.GetContextIndex());
    }
    // The look-up inserts a null slot for a new item. If making the asset then throws, the null
    // stays in the map until ForgetAsset removes it.
    CTrackedAsset*& asset = entry.m_assets[item];
    if (asset == nullptr) asset = new CTrackedAsset(master, item, this);

    handle = new CBinarizationHandle(this, asset, options, stamp);
    asset->Register(handle);
  } catch (...) {
    // Out of memory, say: nothing of the request stays. A handle made goes
    // as any handle does, which ends its asset if it has no other handle.
    if (handle != nullptr) {
      delete handle;
    } else {
      // Harmless to other clients: an asset that already has handles is left in place.
      ForgetAsset(master, item);
    }
    throw;
  }
  // After the try block, so observers hear only of a handle that is registered with its asset.
  for (kesh::fwk::IBinarizationObserver* observer : m_observers) observer->OnHandleCreated(handle);
  return handle;
}

void CBinarizationManager::ReleaseHandle(CBinarizationHandle* handle) {
  auto library = m_libraries.find(handle->GetLibrary());
  if (library == m_libraries.end()) return;
  auto asset = library->second.m_assets.find(handle->GetItem());
  if (asset == library->second.m_assets.end()) return;

  CTrackedAsset* tracked = asset->second;
  tracked->Unregister(handle);
  if (!tracked->GetAllHandles().empty()) return;
  // Taken out of the table before Die, so that a look-up made meanwhile cannot find a dying asset.
  // The pointer was copied first because erasing invalidates the iterator.
  library->second.m_assets.erase(asset);
  tracked->Die();
  if (library->second.m_assets.empty()) m_libraries.erase(library);
}

void CBinarizationManager::ForgetAsset(const ondrel::datamodel::MasterItemLibraryAccessor& library,
                                       const ondrel::datamodel::ItemID& item) {
  auto entry = m_libraries.find(library);
  if (entry == m_libraries.end()) return;
  auto asset = entry->second.m_assets.find(item);
  if (asset != entry->second.m_assets.end() &&
      (asset->second == nullptr || asset->second->GetAllHandles().empty())) {
    CTrackedAsset* tracked = asset->second;
    entry->second.m_assets.erase(asset);
    if (tracked != nullptr) tracked->Die();
  }
  // Also reached when the item never got a slot, so an entry made just for the failed request goes
  // too.
  if (entry->second.m_assets.empty()) m_libraries.erase(entry);
}

void CBinarizationManager::RegisterFactory(const char* itemType,
                                           kesh::fwk::IBinarizationFactory* factory) {
  // The map compares the pointers, not the text: a type is found only under the very address that
  // the item's GetType returns.
  kesh::fwk::IBinarizationFactory*& slot = m_factories[itemType];
  // Replacing a factory destroys the old one, so no one may go on using it. For a new type the
  // slot is null and the delete does nothing.
  delete slot;
  slot = factory;
}

void CBinarizationManager::UnregisterFactory(const char* itemType) {
  auto found = m_factories.find(itemType);
  if (found == m_factories.end()) return;
  delete found->second;
  m_factories.erase(found);
}

// Null has three causes: no entry for the type, a null factory registered for it, or a factory
// that declines this particular item.
kesh::fwk::IBinarizationFactory* CBinarizationManager::GetFactory(
    const ondrel::datamodel::ItemID& item) {
  auto found = m_factories.find(item.GetType());
  if (found == m_factories.end() || found->second == nullptr) return nullptr;
  return found->second->SupportsItem(item) ? found->second : nullptr;
}

kesh::fwk::IBinarizationContext* CBinarizationManager::AcquireBinarizationContext(
    CTrackedAsset* asset) {
  // Held through the factory's call as well, since the factory is handed the pool itself to work
  // on.
  CAnnotatedLock<boost::mutex> lock(m_contextMutex);
  kesh::fwk::IBinarizationFactory* factory = GetFactory(asset->GetItem());
  if (factory == nullptr) return nullptr;
  return factory->AcquireBinarizationContext(m_contextPool, asset->GetLibrary());
}

void CBinarizationManager::ReleaseBinarizationContext(kesh::fwk::IBinarizationContext* context) {
  CAnnotatedLock<boost::mutex> lock(m_contextMutex);
  try {
    ondrel::datamodel::MasterItemLibraryAccessor master(context->GetMaster());
    // Filed under the context's own master library, the same kind of key by which a factory is
    // asked for one. From here on the pool owns the context.
    m_contextPool.emplace(master, context);
  } catch (const std::bad_alloc&) {
    delete context;  // no room in the pool: the next task makes a new one
  }
}

const ondrel::datamodel::ItemID& CBinarizationManager::GetTrackedItem(CTrackedAsset* asset) {
  return asset->GetItem();
}

const kesh::fwk::CDBVersionNumber& CBinarizationManager::GetTrackedDBVersion(CTrackedAsset* asset) {
  return asset->GetDBVersion();
}

// The observers form a set: adding one twice still gives one call per event, and a single removal
// ends it.
void CBinarizationManager::AddObserver(kesh::fwk::IBinarizationObserver* observer) {
  m_observers.insert(observer);
}

void CBinarizationManager::RemoveObserver(kesh::fwk::IBinarizationObserver* observer) {
  m_observers.erase(observer);
}

void CBinarizationManager::OnCurrentBinarizationSet(CBinarizationHandle* handle,
                                                    SetBinarizationReason reason, bool upToDate,
                                                    kesh::fwk::SCompiledStampInputs* compiled,
                                                    const SCacheFileOrigin& origin) {
  // Observers hear of failed results too; only the save below depends on upToDate.
  for (kesh::fwk::IBinarizationObserver* observer : m_observers) {
    observer->OnBinarizationSet(handle, reason);
  }
  const bool justCompiled = reason == SetBinarizationReason::eFromCompilation;
  // Without a cache folder a save is still worth making if the result can be uploaded. For
  // example, with no folder and a writable remote tier, a valid fresh compile is passed on, but a
  // valid result from any other source is not.
  if (upToDate && (m_cacheTier != nullptr || (justCompiled && IsUploading()))) {
    SaveToCache(handle, justCompiled, compiled, origin);
  }
}

}  // namespace compiler
}  // namespace ondrel
