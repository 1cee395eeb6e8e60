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

 protected:
  // One entry, keyed by the compound, registered on the closure.
  void ComputeDependencies() override;

 private:
  ondrel::datamodel::CompoundAndDependenciesAccessor m_closure;  // empty until a valid compound
};

}  // namespace compiler
}  // namespace ondrel
