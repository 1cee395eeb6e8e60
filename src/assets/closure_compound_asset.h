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

  // The binarizer, compiler and back-end versions, as the stamp hashes them.
  static void AddToolVersions(kesh::fwk::SStampInputs& inputs);

 protected:
  // One entry, keyed by the compound, registered on the closure.
  void ComputeDependencies() override;

 private:
  // Calls visit with each item of the closure once, in closure order.
  template <class Visit>
  void VisitClosure(Visit visit) const;

  ondrel::datamodel::CompoundAndDependenciesAccessor m_closure;  // empty until a valid compound
};

}  // namespace compiler
}  // namespace ondrel
