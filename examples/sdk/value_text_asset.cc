#include "value_text_asset.h"

#include "value_text_format.h"

namespace valuetext {

void CValueTextAsset::InitializeBinarizationStamp(mox4::Hasher& hasher) const {
  CItemLibraryAsset::InitializeBinarizationStamp(hasher);
  // A new text form makes every stamp, and so every cache name, new.
  AppendVersion(hasher, kValueTextFormatVersion);
}

void CValueTextAsset::ComputeDependencies() {
  ClearDependencies();
  AddDependency(Item());
}

}  // namespace valuetext
