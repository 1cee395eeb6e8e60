#pragma once

// The dependency holder of compound items: it watches the compound together
// with every item it depends on (its dependency closure) through one
// registration on the closure, and its stamp hashes every item of the
// closure once, then the compiler and back-end versions.

#include "assets/item_library_asset.h"
#include "datamodel/accessors.h"
#include "datamodel/library_snapshot.h"

namespace ondrel {
namespace compiler {

class CBinarizationClosureItemLibraryCompoundAsset : public CItemLibraryAsset {
 public:
  CBinarizationClosureItemLibraryCompoundAsset() = default;
  ~CBinarizationClosureItemLibraryCompoundAsset() override = default;

  kesh::fwk::CBinarizationStamp GetBinarizationStamp() override;
  // The binarizer, compiler and back-end versions and the closure's items.
  bool GetStampInputs(kesh::fwk::SStampInputs& inputs) override;

  // What the stamp of the compound item hashes in snapshot, as GetStampInputs
  // says it, with the content digests of database (null: no content). Walks
  // the snapshot alone and keeps nothing, so any thread may call it (a
  // compile's worker on its slave's state); the database may be read from
  // any thread. False when item is no compound of snapshot (inputs is then
  // empty).
  static bool CollectStampInputs(const ondrel::datamodel::LibrarySnapshot& snapshot,
                                 const ondrel::datamodel::ItemID& item,
                                 mox4::AssetDatabase* database, kesh::fwk::SStampInputs& inputs);

 protected:
  // One entry, keyed by the compound, registered on the closure.
  void ComputeDependencies() override;

 private:
  // The binarizer, compiler and back-end versions.
  static void AddToolVersions(kesh::fwk::SStampInputs& inputs);
  // Calls visit with each item of the closure once, in closure order.
  template <class Visit>
  void VisitClosure(Visit visit) const;

  ondrel::datamodel::CompoundAndDependenciesAccessor m_closure;  // empty until a valid compound
};

}  // namespace compiler
}  // namespace ondrel
