/*
 * Supplies the steps for binarizing value items: a context to compile in, a task that does the
 * work, a cache name to file the result under, and the stream form in both directions. The same
 * kind of stamp goes into the task, the cache name and a result read back from a stream, which
 * ties the three together. Writing and reading both work on CBaseBinarization, so the two must
 * stay in step.
 */
#include "value_text_factory.h"

#include <new>

#include "datamodel/accessors.h"
#include "datamodel/item_id.h"
#include "host/yr_smart_pointer.h"
#include "results/base_binarization.h"
#include "tasks/compilation_context.h"
#include "value_text_asset.h"
#include "value_text_cache_name.h"
#include "value_text_task.h"

namespace valuetext {

using ondrel::compiler::CAsyncBinarizationContext;
using ondrel::compiler::CBaseBinarization;
using ondrel::compiler::CBaseCompilationContext;

// Walks the pool's entries whose key equals library, from lower_bound until a key compares
// greater, and takes the first context that supports the empty compilation context type. Without a
// match it makes a new one, which is null when memory for it runs out.
kesh::fwk::IBinarizationContext* CValueTextFactory::AcquireBinarizationContext(
    kesh::fwk::BinarizationContextPool& pool,
    const ondrel::datamodel::MasterItemLibraryAccessor& library) {
  // The pool also holds other kinds' contexts of the same library; the type
  // pointer tells ours apart.
  for (auto it = pool.lower_bound(library); it != pool.end() && !(library < it->first); ++it) {
    if (it->second->SupportsType(CBaseCompilationContext::kEmptyCompilationContext)) {
      // Copied out first, because erase invalidates the iterator.
      kesh::fwk::IBinarizationContext* context = it->second;
      // Taking the entry out keeps a second caller from getting the same context while this one is
      // in use.
      pool.erase(it);
      return context;
    }
  }
  ondrel::datamodel::MasterItemLibraryAccessor master(library);
  return new (std::nothrow) CAsyncBinarizationContext(master);
}

kesh::fwk::IAssetDependencyHolder* CValueTextFactory::CreateDependencyHolder() {
  return new CValueTextAsset();
}

void CValueTextFactory::GetDependencies(const ondrel::datamodel::ItemLibraryAccessor&,
                                        const ondrel::datamodel::ItemID& item,
                                        std::vector<ondrel::datamodel::ItemID>& dependencies) {
  // Replaces whatever the vector held, so a reused vector carries no entries over from an earlier
  // item.
  dependencies.assign(1, item);
}

kesh::fwk::IThreadPoolTask* CValueTextFactory::CreateTask(
    ondrel::compiler::CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
    const kesh::fwk::CBinarizationStamp& stamp, kesh::fwk::IBinarizationManager* manager) {
  // A failed allocation gives a null task instead of an exception.
  return new (std::nothrow) CValueTextTask(asset, options, stamp, manager);
}

std::string CValueTextFactory::MakeCacheName(const ondrel::datamodel::ItemLibraryAccessor& library,
                                             const ondrel::datamodel::ItemID& item,
                                             const kesh::fwk::SBinarizationOptions*,
                                             const kesh::fwk::CBinarizationStamp& stamp) {
  const std::string name = library.GetItemName(item, false, nullptr);
  // Tested before the name is built, since an empty item name would otherwise still yield
  // "VALUE__" and the stamp.
  if (name.empty()) return std::string();  // no such item: nothing to cache
  return MakeValueCacheName(name, stamp);
}

YRSmartPointer<kesh::fwk::IBinarization> CValueTextFactory::CreateFromStream(
    kesh::fwk::ByteInputStream& stream, const kesh::fwk::CBinarizationStamp& stamp) {
  auto result = YRSmartPointer<kesh::fwk::IBinarization>::Adopt(new CBaseBinarization(stamp));
  // The stamp comes from the caller, and the stream then fills in the rest of the result.
  result->UnserializeFromStream(stream);
  return result;
}

void CValueTextFactory::WriteToStream(kesh::fwk::IBinarization* binarization,
                                      kesh::fwk::ByteOutputStream& stream) {
  // A binarization of another class, or a null one, writes nothing to the stream.
  if (auto* base = dynamic_cast<CBaseBinarization*>(binarization)) base->SerializeToStream(stream);
}

bool CValueTextFactory::SupportsItem(const ondrel::datamodel::ItemID& item) {
  return item.GetType() == ondrel::datamodel::OndrelType::gValueItem;
}

}  // namespace valuetext
