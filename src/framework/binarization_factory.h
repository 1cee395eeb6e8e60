#pragma once

// Factories know how to binarize one kind of item: they make its dependency
// holder, compile tasks, compilation contexts, cache names and results.

#include <map>
#include <string>
#include <vector>

#include "framework/binarization.h"
#include "framework/binarization_records.h"
#include "framework/export.h"

template <class T>
class YRSmartPointer;

namespace ondrel {
namespace datamodel {
class ItemID;
class ItemLibraryAccessor;
class MasterItemLibraryAccessor;
}  // namespace datamodel
namespace compiler {
class CTrackedAsset;
}  // namespace compiler
}  // namespace ondrel

namespace kesh {
namespace fwk {

class IAssetDependencyHolder;
class IBinarizationManager;
class IThreadPoolTask;
struct SBinarizationOptions;

// A master library paired with whatever a compile of it needs.
class VELMORA_EXPORT IBinarizationContext {
 public:
  virtual ~IBinarizationContext() = default;
  // True when type is the very type-name pointer the context was made for.
  virtual bool SupportsType(const char* type) = 0;
  // The master library the context was made for; the manager pools the
  // context under it when it is given back.
  virtual const ondrel::datamodel::MasterItemLibraryAccessor& GetMaster() const = 0;
};

// The manager's idle contexts, each under the library it was made for. The
// pool owns the contexts it holds.
using BinarizationContextPool =
    std::multimap<ondrel::datamodel::MasterItemLibraryAccessor, IBinarizationContext*>;

class VELMORA_EXPORT IBinarizationFactory {
 public:
  virtual ~IBinarizationFactory() = default;
  virtual IBinarizationContext* AcquireBinarizationContext(
      BinarizationContextPool& pool,
      const ondrel::datamodel::MasterItemLibraryAccessor& library) = 0;
  virtual IAssetDependencyHolder* CreateDependencyHolder() = 0;
  virtual void GetDependencies(const ondrel::datamodel::ItemLibraryAccessor& library,
                               const ondrel::datamodel::ItemID& item,
                               std::vector<ondrel::datamodel::ItemID>& dependencies) = 0;
  virtual IThreadPoolTask* CreateTask(ondrel::compiler::CTrackedAsset* asset,
                                      const SBinarizationOptions* options,
                                      const CBinarizationStamp& stamp,
                                      IBinarizationManager* manager) = 0;
  // The cache file name without folder and extension; empty for none.
  virtual std::string MakeCacheName(const ondrel::datamodel::ItemLibraryAccessor& library,
                                    const ondrel::datamodel::ItemID& item,
                                    const SBinarizationOptions* options,
                                    const CBinarizationStamp& stamp) = 0;
  virtual YRSmartPointer<IBinarization> CreateFromStream(ByteInputStream& stream,
                                                         const CBinarizationStamp& stamp) = 0;
  virtual void WriteToStream(IBinarization* binarization, ByteOutputStream& stream) = 0;
  virtual bool SupportsItem(const ondrel::datamodel::ItemID& item) = 0;
};

}  // namespace fwk
}  // namespace kesh
