#pragma once

// Client handles on the binarization of one item, their status signal and the
// manager's observers.

#include <cstdint>
#include <string>

#include "framework/binarization.h"
#include "framework/binarization_records.h"
#include "framework/export.h"
#include "host/connection.h"
#include "host/kesh_base.h"

template <class T>
class YRSmartPointer;

namespace ondrel {
namespace datamodel {
class ItemID;
class MasterItemLibraryAccessor;
}  // namespace datamodel
}  // namespace ondrel

namespace kesh {
namespace fwk {

class IBinarizationHandle;
class IBinarizationManager;
class IAssetDependencyHolder;
struct SBinarizationOptions;

// Implemented by clients; called when a handle's status changes.
class VELMORA_EXPORT IBinarizationHandle_Slot {
 public:
  virtual ~IBinarizationHandle_Slot() = default;
  virtual void OnBinarizationStatusChanged(IBinarizationHandle* handle) = 0;
};

class VELMORA_EXPORT IBinarizationHandle_Signal {
 public:
  virtual ~IBinarizationHandle_Signal() = default;
  // Connects slot at the back of the signal. When connection is not null a
  // new connection object is stored there, owned by the caller.
  virtual void Connect_OnBinarizationStatusChanged(IBinarizationHandle_Slot* slot,
                                                   kesh::signalling::IConnection** connection) = 0;
};

// Implemented by clients; told of new handles and new binarizations.
class VELMORA_EXPORT IBinarizationObserver {
 public:
  enum SetBinarizationReason : std::int32_t {
    eFromOtherHandle = 0,
    eFromCache = 1,
    eFromCompilation = 2,
  };

  virtual ~IBinarizationObserver() = default;
  virtual void OnHandleCreated(IBinarizationHandle* handle) = 0;
  virtual void OnBinarizationSet(IBinarizationHandle* handle, SetBinarizationReason reason) = 0;
};

class VELMORA_EXPORT IBinarizationHandle : public IBinarizationHandle_Signal,
                                           public kesh::IDestroy {
 public:
  ~IBinarizationHandle() override = default;
  void Connect_OnBinarizationStatusChanged(IBinarizationHandle_Slot* slot,
                                           kesh::signalling::IConnection** connection) override = 0;
  virtual std::string GetItemName() const = 0;
  virtual const ondrel::datamodel::ItemID& GetItem() const = 0;
  virtual ondrel::datamodel::MasterItemLibraryAccessor GetLibrary() const = 0;
  virtual IBinarizationManager* GetBinarizationManager() const = 0;
  virtual const SBinarizationOptions* GetBinarizationOptions() const = 0;
  virtual IAssetDependencyHolder* GetDependencyHolder() const = 0;
  virtual void SetPriority(unsigned int priority) = 0;
  virtual unsigned int GetPriority() const = 0;
  virtual void EnableAutoCompiling(const CBinarizationStamp& stamp) = 0;
  virtual void DisableAutoCompiling() = 0;
  virtual bool IsAutoCompiling() const = 0;
  virtual bool IsUpToDate() const = 0;
  virtual bool HasValidBinarization() const = 0;
  // Synchronous request: waits for a compile and returns what is held.
  virtual bool Binarize(YRSmartPointer<IBinarization>& binarization, bool force) = 0;
  virtual void Binarize(bool force, bool wait) = 0;
  virtual bool GetCurrentBinarization(YRSmartPointer<IBinarization>& binarization) const = 0;
  virtual CBinarizationStamp GetBinarizationStampOfDatabase() const = 0;
  virtual EBinarizationStatus GetBinarizationStatus() const = 0;
  virtual void Abort() = 0;
};

}  // namespace fwk
}  // namespace kesh
