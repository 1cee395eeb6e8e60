/*
 * Lets the binarization code reach a master library's asset database through an accessor that
 * attaches only at kLibraryIndex.
 */
#include "datamodel/internal.h"

#include "datamodel/master_library.h"

namespace ondrel {
namespace datamodel {
namespace Internal {

bool ItemLibraryInternalAccessor::AttachInterface(CItemLibraryContext&, ContextIndex index) {
  return index == kLibraryIndex;
}

mox4::AssetDatabase* ItemLibraryInternalAccessor::GetAssetDatabase() const {
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  if (!context || !context->IsMaster()) return nullptr;
  // The IsMaster() test must come first: downcasting a slave's context here would be undefined
  // behaviour.
  return static_cast<CMasterItemLibrary&>(*context).GetAssetDatabase();
}

const char* CBaseTopoCommand::GetStampName() { return "ondrel.datamodel.BinarizationStamp.v1"; }

}  // namespace Internal
}  // namespace datamodel
}  // namespace ondrel
