#pragma once

// The graph factory with one armed fault, for the suites that run out of
// memory on purpose: the next call of the armed kind throws std::bad_alloc,
// as an allocation inside it would, and the fault is gone.

#include <new>

#include "graph/graph_binarization_factory.h"

namespace testfaults {

class CFaultyFactory final : public ondrel::compiler::OndrelBinarizationFactory {
 public:
  enum EFault { eNone, eContext, eTrackedAsset, eTask, eCacheSave };

  void Arm(EFault fault) { m_armed = fault; }

  kesh::fwk::IBinarizationContext* AcquireBinarizationContext(
      kesh::fwk::BinarizationContextPool& pool,
      const ondrel::datamodel::MasterItemLibraryAccessor& library) override {
    Hit(eContext);
    return OndrelBinarizationFactory::AcquireBinarizationContext(pool, library);
  }
  kesh::fwk::IAssetDependencyHolder* CreateDependencyHolder() override {
    Hit(eTrackedAsset);
    return OndrelBinarizationFactory::CreateDependencyHolder();
  }
  kesh::fwk::IThreadPoolTask* CreateTask(ondrel::compiler::CTrackedAsset* asset,
                                         const kesh::fwk::SBinarizationOptions* options,
                                         const kesh::fwk::CBinarizationStamp& stamp,
                                         kesh::fwk::IBinarizationManager* manager) override {
    Hit(eTask);
    return OndrelBinarizationFactory::CreateTask(asset, options, stamp, manager);
  }
  void WriteToStream(kesh::fwk::IBinarization* binarization,
                     kesh::fwk::ByteOutputStream& stream) override {
    Hit(eCacheSave);
    OndrelBinarizationFactory::WriteToStream(binarization, stream);
  }

 private:
  void Hit(EFault fault) {
    if (m_armed != fault) return;
    m_armed = eNone;
    throw std::bad_alloc();
  }

  EFault m_armed = eNone;
};

}  // namespace testfaults
