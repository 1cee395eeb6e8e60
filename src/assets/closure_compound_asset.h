#pragma once

// The dependency holder of compound items: it watches the compound together
// with every item it depends on (its dependency closure) through one
// registration on the closure, and its stamp hashes every item of the
// closure once, then the compiler and back-end versions.

#include "assets/item_library_asset.h"
#include "datamodel/accessors.h"

namespace ondrel {
namespace compiler {

class CBinarizationClosureItemLibraryCompoundAsset : public CItemLibraryAsset {
 public:
  CBinarizationClosureItemLibraryCompoundAsset() = default;
  ~CBinarizationClosureItemLibraryCompoundAsset() override = default;

  kesh::fwk::CBinarizationStamp GetBinarizationStamp() override;
  // The binarizer, compiler and back-end versions and the closure's items.
  bool GetStampInputs(kesh::fwk::SStampInputs& inputs) override;

  // What the stamp of the compound item hashes in library, as GetStampInputs
  // says it, with the content digests of database (null: no content). The
  // caller keeps closure, which is made to follow the compound, so that
  // each call on one library reuses its index there. On any thread that may
  // read library (a compile's slave on the worker that holds it); the
  // database may be read from any thread. False when item is no compound of
  // library (inputs is then empty).
  static bool CollectStampInputs(const ondrel::datamodel::ItemLibraryAccessor& library,
                                 const ondrel::datamodel::ItemID& item,
                                 mox4::AssetDatabase* database,
                                 ondrel::datamodel::CompoundAndDependenciesAccessor& closure,
                                 kesh::fwk::SStampInputs& inputs);

 protected:
  // One entry, keyed by the compound, registered on the closure.
  void ComputeDependencies() override;

 private:
  // Makes closure follow the compound item of library; false, leaving it
  // as it was, when item is no valid compound there.
  static bool FollowCompound(const ondrel::datamodel::ItemLibraryAccessor& library,
                             const ondrel::datamodel::ItemID& item,
                             ondrel::datamodel::CompoundAndDependenciesAccessor& closure);
  // The tool versions and the closure's items, in closure order.
  static void AddClosureInputs(const ondrel::datamodel::CompoundAndDependenciesAccessor& closure,
                               mox4::AssetDatabase* database, kesh::fwk::SStampInputs& inputs);
  // Calls visit with each item of the closure once, in closure order.
  template <class Visit>
  static void VisitClosure(const ondrel::datamodel::CompoundAndDependenciesAccessor& closure,
                           Visit visit);

  ondrel::datamodel::CompoundAndDependenciesAccessor m_closure;  // empty until a valid compound
};

}  // namespace compiler
}  // namespace ondrel
