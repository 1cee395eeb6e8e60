#include "assets/closure_compound_asset.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "assetdb/binary_writer.h"
#include "assetdb/db_object_id.h"
#include "compiler/versions.h"
#include "datamodel/internal.h"

namespace ondrel {
namespace compiler {

bool CBinarizationClosureItemLibraryCompoundAsset::FollowCompound(
    const ondrel::datamodel::ItemLibraryAccessor& library, const ondrel::datamodel::ItemID& item,
    ondrel::datamodel::CompoundAndDependenciesAccessor& closure) {
  const ondrel::datamodel::UnspecifiedAccessor model = library.GetModel(item, nullptr);
  if (!model.IsValid()) return false;
  ondrel::datamodel::CompoundAccessor compound;
  compound.ResetContext(model.GetContext(), model.GetContextIndex());
  if (compound.GetContext() != nullptr) compound.RefreshInterfacePointer();
  if (!compound.IsValid()) return false;
  // In the closure's own context this keeps its index.
  closure.Rebuild(compound);
  return true;
}

void CBinarizationClosureItemLibraryCompoundAsset::ComputeDependencies() {
  ClearDependencies();
  if (FollowCompound(Library(), Item(), m_closure)) Dependencies()[Item()].Bind(this, m_closure);
}

template <class Visit>
void CBinarizationClosureItemLibraryCompoundAsset::VisitClosure(
    const ondrel::datamodel::CompoundAndDependenciesAccessor& closure, Visit visit) {
  if (!closure.IsValid()) return;
  std::vector<ondrel::datamodel::ItemID> items;
  closure.GetItemIDs(items);
  // Each uid once, in closure order; the views point into `items`.
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  for (const ondrel::datamodel::ItemID& item : items) {
    if (seen.insert(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item)).second) visit(item);
  }
}

kesh::fwk::CBinarizationStamp CBinarizationClosureItemLibraryCompoundAsset::GetBinarizationStamp() {
  mox4::Hasher hasher(ondrel::datamodel::Internal::CBaseTopoCommand::GetStampName());
  InitializeBinarizationStamp(hasher);
  mox4::AssetDatabase* database = GetAssetDatabase();
  VisitClosure(m_closure, [&](const ondrel::datamodel::ItemID& item) {
    AddItemToHasher(hasher, database,
                    mox4::DbObjectId(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item)));
  });
  AppendVersion(hasher, GetCompilerVersion());
  AppendVersion(hasher, GetBackendVersion(0));
  return StampFromDigest(hasher.ComputeMD5());
}

void CBinarizationClosureItemLibraryCompoundAsset::AddClosureInputs(
    const ondrel::datamodel::CompoundAndDependenciesAccessor& closure,
    mox4::AssetDatabase* database, kesh::fwk::SStampInputs& inputs) {
  inputs.m_tools = {{"binarizer", mox4::CalderBinaryWriter::m_binarizerVersion},
                    {"compiler", GetCompilerVersion()},
                    {"backend", GetBackendVersion(0)}};
  VisitClosure(closure, [&](const ondrel::datamodel::ItemID& item) {
    AddStampItem(inputs, database, item);
  });
}

bool CBinarizationClosureItemLibraryCompoundAsset::GetStampInputs(kesh::fwk::SStampInputs& inputs) {
  inputs = kesh::fwk::SStampInputs();
  AddClosureInputs(m_closure, GetAssetDatabase(), inputs);
  return true;
}

bool CBinarizationClosureItemLibraryCompoundAsset::CollectStampInputs(
    const ondrel::datamodel::ItemLibraryAccessor& library, const ondrel::datamodel::ItemID& item,
    mox4::AssetDatabase* database, ondrel::datamodel::CompoundAndDependenciesAccessor& closure,
    kesh::fwk::SStampInputs& inputs) {
  inputs = kesh::fwk::SStampInputs();
  if (!FollowCompound(library, item, closure)) return false;
  AddClosureInputs(closure, database, inputs);
  return true;
}

}  // namespace compiler
}  // namespace ondrel
