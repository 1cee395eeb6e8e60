#include "assets/closure_compound_asset.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "assetdb/db_object_id.h"
#include "compiler/versions.h"
#include "datamodel/internal.h"

namespace ondrel {
namespace compiler {

void CBinarizationClosureItemLibraryCompoundAsset::ComputeDependencies() {
  ClearDependencies();
  const ondrel::datamodel::UnspecifiedAccessor model = Library().GetModel(Item(), nullptr);
  if (!model.IsValid()) return;
  ondrel::datamodel::CompoundAccessor compound;
  compound.ResetContext(model.GetContext(), model.GetContextIndex());
  if (compound.GetContext() != nullptr) compound.RefreshInterfacePointer();
  if (!compound.IsValid()) return;

  if (m_closure.IsValid()) {
    m_closure.Rebuild(compound);
  } else {
    m_closure = ondrel::datamodel::CompoundAndDependenciesAccessor::Create(compound);
  }
  Dependencies()[Item()].Bind(this, m_closure);
}

kesh::fwk::CBinarizationStamp CBinarizationClosureItemLibraryCompoundAsset::GetBinarizationStamp() {
  mox4::Hasher hasher(ondrel::datamodel::Internal::CBaseTopoCommand::GetStampName());
  InitializeBinarizationStamp(hasher);
  if (m_closure.IsValid()) {
    std::vector<ondrel::datamodel::ItemID> items;
    m_closure.GetItemIDs(items);
    mox4::AssetDatabase* database = GetAssetDatabase();
    // Each uid once, in closure order; the views point into `items`.
    std::unordered_set<std::string_view> seen;
    seen.reserve(items.size());
    for (const ondrel::datamodel::ItemID& item : items) {
      const std::string& uid = ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item);
      if (seen.insert(uid).second) AddItemToHasher(hasher, database, mox4::DbObjectId(uid));
    }
  }
  AppendVersion(hasher, GetCompilerVersion());
  AppendVersion(hasher, GetBackendVersion(0));
  return StampFromDigest(hasher.ComputeMD5());
}

}  // namespace compiler
}  // namespace ondrel
