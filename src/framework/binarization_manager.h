#pragma once

// The "BinarizationManager" service: hands out handles on items, keeps the
// factories per item type, lends compilation contexts and owns the cache
// folders.

#include <string>
#include <vector>

#include "framework/binarization_factory.h"
#include "framework/binarization_handle.h"
#include "framework/compile_claim_step.h"
#include "framework/export.h"
#include "framework/remote_lookup.h"

namespace ondrel {
namespace datamodel {
class ItemID;
class ItemLibraryAccessor;
}  // namespace datamodel
namespace compiler {
class CTrackedAsset;
}  // namespace compiler
}  // namespace ondrel

namespace kesh {
namespace fwk {

class VELMORA_EXPORT IBinarizationManager : public IBinarizationHandle_Signal {
 public:
  ~IBinarizationManager() override = default;
  void Connect_OnBinarizationStatusChanged(IBinarizationHandle_Slot* slot,
                                           kesh::signalling::IConnection** connection) override = 0;
  virtual void SetCacheFolders(const char* cacheRoot,
                               const std::vector<std::string>& readFolders) = 0;
  // A new handle on the item, owned by the caller (destroy it through
  // kesh::IDestroy); null when the library is not valid or no factory takes
  // the item.
  virtual IBinarizationHandle* CreateHandle(const ondrel::datamodel::ItemID& item,
                                            const ondrel::datamodel::ItemLibraryAccessor& library,
                                            const SBinarizationOptions* options,
                                            const CBinarizationStamp& stamp) = 0;
  // The manager takes ownership; the key is compared by address.
  virtual void RegisterFactory(const char* itemType, IBinarizationFactory* factory) = 0;
  virtual void UnregisterFactory(const char* itemType) = 0;
  virtual IBinarizationFactory* GetFactory(const ondrel::datamodel::ItemID& item) = 0;
  virtual IBinarizationContext* AcquireBinarizationContext(
      ondrel::compiler::CTrackedAsset* asset) = 0;
  virtual void ReleaseBinarizationContext(IBinarizationContext* context) = 0;
  virtual void AddObserver(IBinarizationObserver* observer) = 0;
  virtual void RemoveObserver(IBinarizationObserver* observer) = 0;
  // What a compile task copies from the tracked asset that queued it, in
  // its step before execution: the asset's item and its data-model version.
  virtual const ondrel::datamodel::ItemID& GetTrackedItem(
      ondrel::compiler::CTrackedAsset* asset) = 0;
  virtual const CDBVersionNumber& GetTrackedDBVersion(ondrel::compiler::CTrackedAsset* asset) = 0;
  // The claim step of a compile task of the asset's item with these options
  // and stamp, owned by the caller, made in the task's step before
  // execution; null when the item's compiles are not claimed (no shared
  // cache, or an item that is never cached).
  virtual ICompileClaimStep* CreateCompileClaimStep(ondrel::compiler::CTrackedAsset*,
                                                    const SBinarizationOptions*,
                                                    const CBinarizationStamp&) {
    return nullptr;
  }
  // Also in a task's step before execution: the look-up its worker makes in
  // the remote cache tier before it compiles, owned by the task; null when
  // there is no remote tier or the item is not cached.
  virtual IRemoteLookup* CreateRemoteLookup(ondrel::compiler::CTrackedAsset* /*asset*/,
                                            const SBinarizationOptions* /*options*/,
                                            const CBinarizationStamp& /*stamp*/) {
    return nullptr;
  }
};

// The disk cache's record of the saves that failed (no space, no file
// descriptor, a file size limit, no memory, ...), for a host to report:
// the plug-in itself shows nothing. The manager offers it; a host finds it
// with dynamic_cast on the manager. UI thread, like the manager.
class VELMORA_EXPORT ICacheSaveFailures {
 public:
  virtual ~ICacheSaveFailures() = default;
  // Saves into the cache folder that failed since the cache folders were
  // last set (an item whose save fails is not cached).
  virtual unsigned long long GetFailedSaveCount() = 0;
  // The errno value of the first of them (ENOSPC, EMFILE, EFBIG, ENOMEM,
  // ...); 0 when none failed.
  virtual int GetFirstSaveError() = 0;
};

}  // namespace fwk
}  // namespace kesh
