#pragma once

// Dependency holders: follow an item and what it depends on for changes, mark
// the tracked item dirty, and compute its binarization stamp.

#include "framework/binarization_records.h"
#include "framework/export.h"

namespace ondrel {
namespace datamodel {
class ItemID;
class ItemLibraryAccessor;
}  // namespace datamodel
}  // namespace ondrel

namespace kesh {
namespace fwk {

// Something whose content can be marked changed (the tracked asset).
class VELMORA_EXPORT IVersionedAsset {
 public:
  virtual ~IVersionedAsset() = default;
  virtual bool IsDirty() = 0;
  virtual void ResetDirty() = 0;
  virtual void SetDirty() = 0;
};

class VELMORA_EXPORT IAssetDependencyHolder {
 public:
  virtual ~IAssetDependencyHolder() = default;
  virtual void SetFrom(const ondrel::datamodel::ItemLibraryAccessor& library,
                       const ondrel::datamodel::ItemID& item, IVersionedAsset* asset) = 0;
  virtual void AddDependency(const ondrel::datamodel::ItemID& item) = 0;
  virtual void ClearDependencies() = 0;
  virtual void RemoveDependency(const ondrel::datamodel::ItemID& item) = 0;
  virtual CBinarizationStamp GetBinarizationStamp() = 0;
  virtual bool IsDependency(const ondrel::datamodel::ItemID& item) const = 0;
  virtual void OnEndChanges() = 0;
};

}  // namespace fwk
}  // namespace kesh
