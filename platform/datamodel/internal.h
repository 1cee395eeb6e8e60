#pragma once

// Internal access for the binarization code: the asset database of a
// library, and the seed text of binarization stamps.

#include "assetdb/asset_database.h"
#include "datamodel/accessors.h"
#include "datamodel/datamodel_export.h"

namespace ondrel {
namespace datamodel {
namespace Internal {

// Bound to a library's context and index (kLibraryIndex), like any
// accessor. Editing thread of the library.
class VELMORA_DATAMODEL_API ItemLibraryInternalAccessor : public BaseAccessor {
 public:
  // The master's asset database; null for a slave copy (slaves have none)
  // or when not valid. Owned by the library, and written by it alone: its
  // closures keep the digests it puts there.
  mox4::AssetDatabase* GetAssetDatabase() const;

 protected:
  bool AttachInterface(CItemLibraryContext& context, ContextIndex index) override;
};

class VELMORA_DATAMODEL_API CBaseTopoCommand {
 public:
  // The seed text of every binarization stamp: a constant.
  static const char* GetStampName();
};

}  // namespace Internal
}  // namespace datamodel
}  // namespace ondrel
