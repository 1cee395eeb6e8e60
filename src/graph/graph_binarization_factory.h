#pragma once

// OndrelBinarizationFactory: binarizes compound items. The plug-in's
// creator of the manager makes one and registers it under the data model's
// compound type (RegisterOndrelBinarizationFactory); the manager owns it.
// Everything that depends on the item type goes through it: the compilation
// context a compile needs, the dependency holder that computes a compound's
// stamp, the compile task, the cache file name, and the conversion between a
// binarization and its stream form, which it also offers with the reader's
// status (IGraphBinarizationReader) and from a cache file's bytes without
// copying the code out of them (IBinarizationBytesReader). It has no state.

#include <string>
#include <vector>

#include "framework/binarization_bytes_reader.h"
#include "framework/binarization_factory.h"
#include "framework/binarization_manager.h"
#include "framework/graph_binarization_reader.h"

namespace ondrel {
namespace compiler {

// The platform's name in cache file names; "Unknown" outside the table.
const char* PlatformName(int platform);

class OndrelBinarizationFactory : public kesh::fwk::IBinarizationFactory,
                                  public kesh::fwk::IGraphBinarizationReader,
                                  public kesh::fwk::IBinarizationBytesReader {
 public:
  OndrelBinarizationFactory() = default;
  ~OndrelBinarizationFactory() override = default;

  // Runs under the manager's context mutex: takes the best idle graph
  // context of the library out of the pool, brought up to date, or makes one.
  kesh::fwk::IBinarizationContext* AcquireBinarizationContext(
      kesh::fwk::BinarizationContextPool& pool,
      const ondrel::datamodel::MasterItemLibraryAccessor& library) override;
  kesh::fwk::IAssetDependencyHolder* CreateDependencyHolder() override;
  void GetDependencies(const ondrel::datamodel::ItemLibraryAccessor& library,
                       const ondrel::datamodel::ItemID& item,
                       std::vector<ondrel::datamodel::ItemID>& dependencies) override;
  kesh::fwk::IThreadPoolTask* CreateTask(CTrackedAsset* asset,
                                         const kesh::fwk::SBinarizationOptions* options,
                                         const kesh::fwk::CBinarizationStamp& stamp,
                                         kesh::fwk::IBinarizationManager* manager) override;
  // COMPOUND_<item>_<platform>[_<P or nothing>_<language>]_<stamp id>, the
  // item name encoded into one plain file-name component.
  std::string MakeCacheName(const ondrel::datamodel::ItemLibraryAccessor& library,
                            const ondrel::datamodel::ItemID& item,
                            const kesh::fwk::SBinarizationOptions* options,
                            const kesh::fwk::CBinarizationStamp& stamp) override;
  YRSmartPointer<kesh::fwk::IBinarization> CreateFromStream(
      kesh::fwk::ByteInputStream& stream, const kesh::fwk::CBinarizationStamp& stamp) override;
  void WriteToStream(kesh::fwk::IBinarization* binarization,
                     kesh::fwk::ByteOutputStream& stream) override;
  bool SupportsItem(const ondrel::datamodel::ItemID& item) override;

  // IGraphBinarizationReader
  int ReadGraphBinarization(kesh::fwk::ByteInputStream& stream,
                            YRSmartPointer<kesh::fwk::IGraphBinarization>& binarization) override;
  bool FindCacheFileStream(const unsigned char* bytes, std::size_t size,
                           std::size_t& streamSize) override;

  // IBinarizationBytesReader: the code stays in the bytes it was read from.
  YRSmartPointer<kesh::fwk::IBinarization> CreateFromBytes(
      std::vector<unsigned char>& bytes, const kesh::fwk::CBinarizationStamp& stamp,
      std::size_t& end) override;
};

// Registers a new OndrelBinarizationFactory with the manager under
// OndrelType::gCompound; the manager owns it from then on. Called right
// after the manager is made, before any client can reach it.
void RegisterOndrelBinarizationFactory(kesh::fwk::IBinarizationManager& manager);

}  // namespace compiler
}  // namespace ondrel
