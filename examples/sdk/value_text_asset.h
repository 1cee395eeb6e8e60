#pragma once

// CValueTextAsset: the dependency holder of a value item's text form. The
// item depends on itself only: the holder registers on the item, so an edit
// of its value marks the tracked item dirty, and its stamp hashes the item's
// value asset after the base seed and the version of the text form.
//
// Owned by the tracked asset, which deletes it through
// IAssetDependencyHolder. UI thread only, like every dependency holder.

#include "assets/item_library_asset.h"

namespace valuetext {

class CValueTextAsset : public ondrel::compiler::CItemLibraryAsset {
 protected:
  void InitializeBinarizationStamp(mox4::Hasher& hasher) const override;
  void ComputeDependencies() override;
};

}  // namespace valuetext
