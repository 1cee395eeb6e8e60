#pragma once

// CValueTextFactory: binarizes value items into their text form. Registered
// with the manager under the data model's type pointer for value items; the
// manager owns it from then on and destroys it with itself (or on
// UnregisterFactory), so the module's code must stay loaded until then.
//
// Called on the UI thread, except AcquireBinarizationContext, which the
// manager calls under its context-pool mutex from the pool's UI steps.

#include "framework/binarization_factory.h"

namespace valuetext {

class CValueTextFactory : public kesh::fwk::IBinarizationFactory {
 public:
  // An idle async context of the library from the pool, or a new one.
  kesh::fwk::IBinarizationContext* AcquireBinarizationContext(
      kesh::fwk::BinarizationContextPool& pool,
      const ondrel::datamodel::MasterItemLibraryAccessor& library) override;
  kesh::fwk::IAssetDependencyHolder* CreateDependencyHolder() override;
  // A value item depends on itself only.
  void GetDependencies(const ondrel::datamodel::ItemLibraryAccessor& library,
                       const ondrel::datamodel::ItemID& item,
                       std::vector<ondrel::datamodel::ItemID>& dependencies) override;
  kesh::fwk::IThreadPoolTask* CreateTask(ondrel::compiler::CTrackedAsset* asset,
                                         const kesh::fwk::SBinarizationOptions* options,
                                         const kesh::fwk::CBinarizationStamp& stamp,
                                         kesh::fwk::IBinarizationManager* manager) override;
  // "VALUE_<name>_<stamp>"; the text form does not depend on the options.
  std::string MakeCacheName(const ondrel::datamodel::ItemLibraryAccessor& library,
                            const ondrel::datamodel::ItemID& item,
                            const kesh::fwk::SBinarizationOptions* options,
                            const kesh::fwk::CBinarizationStamp& stamp) override;
  YRSmartPointer<kesh::fwk::IBinarization> CreateFromStream(
      kesh::fwk::ByteInputStream& stream, const kesh::fwk::CBinarizationStamp& stamp) override;
  void WriteToStream(kesh::fwk::IBinarization* binarization,
                     kesh::fwk::ByteOutputStream& stream) override;
  bool SupportsItem(const ondrel::datamodel::ItemID& item) override;
};

}  // namespace valuetext
