/*
 * Supplies what a compile of a compound needs and converts its result to and from the cached form.
 * Picking a context only prepares it: the change set is fetched and the version mark moved here,
 * while the slave library itself is brought up to date later, on the worker, by the task's
 * RunCompile. The three readers each fill a new CGraphBinarization; they differ in where the bytes
 * come from and in whether the caller gets the reader's status.
 */
#include "graph/graph_binarization_factory.h"

#include <cstring>
#include <new>

#include "assetdb/db_object_id.h"
#include "assets/closure_compound_asset.h"
#include "compiler/platform_description.h"
#include "datamodel/accessors.h"
#include "graph/cache_name.h"
#include "graph/graph_binarization_task.h"
#include "host/yr_smart_pointer.h"
#include "results/cache_file_trailer.h"
#include "results/graph_binarization.h"
#include "results/graph_binarization_stream.h"
#include "tasks/compilation_context.h"

namespace ondrel {
namespace compiler {

using kesh::fwk::CDBVersionNumber;

const char* PlatformName(int platform) { return Vusk::GetPlatformName(platform); }

namespace {

// Whether a pooled context's version may serve a library at change version
// current: not one that claims to be ahead of it.
bool IsEligible(const CDBVersionNumber& v, std::uint64_t current) {
  // An invalid version can still serve, because the caller then fetches the changes from version
  // 0.
  if (!v.m_isValid) return true;
  if (v.m_generation > 0) return false;
  // A negative generation passes whatever its counter says; in generation 0 the counter decides.
  // With current at 12, counters 9 and 12 pass and 15 does not.
  return v.m_generation < 0 || v.m_counter <= current;
}

// Whether candidate is a better choice than chosen: valid beats invalid,
// then the greater generation, then the greater counter.
bool IsBetter(const CDBVersionNumber& candidate, const CDBVersionNumber& chosen) {
  if (candidate.m_isValid != chosen.m_isValid) return candidate.m_isValid;
  if (candidate.m_generation != chosen.m_generation) {
    return candidate.m_generation > chosen.m_generation;
  }
  // Strictly greater, so on a full tie the entry found first in the pool stays chosen.
  return candidate.m_counter > chosen.m_counter;
}

}  // namespace

kesh::fwk::IBinarizationContext* OndrelBinarizationFactory::AcquireBinarizationContext(
    kesh::fwk::BinarizationContextPool& pool,
    const ondrel::datamodel::MasterItemLibraryAccessor& library) {
  ondrel::datamodel::MasterItemLibraryAccessor master(library);
  const std::uint64_t current = master.GetChangeVersion();
  const CDBVersionNumber target(true, 0, current);

  auto chosen = pool.end();
  CGraphBinarizationContext* context = nullptr;
  // The pool can hold several contexts under one library; this walks just the entries whose key is
  // equivalent to it.
  for (auto it = pool.lower_bound(library); it != pool.end() && !(library < it->first); ++it) {
    auto* candidate = dynamic_cast<CGraphBinarizationContext*>(it->second);
    // The cast gives null for a context of another kind, which stays in the pool untouched.
    if (candidate == nullptr || !IsEligible(candidate->GetVersion(), current)) continue;
    if (context == nullptr || IsBetter(candidate->GetVersion(), context->GetVersion())) {
      chosen = it;
      context = candidate;
    }
  }
  // A new context starts at the current version with no change set to fetch, and the pool is left
  // as it was.
  if (context == nullptr) return new CGraphBinarizationContext(master, target);

  // A slave behind the master's published state needs a full resync, which the task performs
  // before compiling. Recording the master's sync version now makes the step below fetch just the
  // changes that come after that state.
  if (context->GetSlave().GetSyncVersion() < context->GetMaster().GetSyncVersion()) {
    context->SetResyncPending(true);
    context->SetVersion(CDBVersionNumber(true, 0, context->GetMaster().GetSyncVersion()));
  }
  const CDBVersionNumber& version = context->GetVersion();
  const bool behind = !version.m_isValid || version.m_generation < 0 ||
                      (version.m_generation == 0 && version.m_counter < current);
  if (behind) {
    // With the version at counter 9 and current at 12 this asks for the changes from 9 to 12. The
    // start must be read before SetVersion moves the mark.
    const std::uint64_t from = version.m_isValid ? version.m_counter : 0;
    context->SetPendingChanges(master.GetChanges(from, current));
    // The mark runs ahead of the slave until the task applies the pending changes; when that
    // fails, the task asks for a resync instead.
    context->SetVersion(target);
  }
  // Taken out so that no other compile can pick the same context while this one uses it.
  pool.erase(chosen);
  return context;
}

kesh::fwk::IAssetDependencyHolder* OndrelBinarizationFactory::CreateDependencyHolder() {
  return new CBinarizationClosureItemLibraryCompoundAsset();
}

void OndrelBinarizationFactory::GetDependencies(
    const ondrel::datamodel::ItemLibraryAccessor&, const ondrel::datamodel::ItemID&,
    std::vector<ondrel::datamodel::ItemID>& dependencies) {
  dependencies.clear();
}

kesh::fwk::IThreadPoolTask* OndrelBinarizationFactory::CreateTask(
    CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
    const kesh::fwk::CBinarizationStamp& stamp, kesh::fwk::IBinarizationManager* manager) {
  // Null when the task's own storage cannot be allocated; the constructor can still throw
  // std::bad_alloc while it makes its out-of-memory failure.
  return new (std::nothrow) CGraphBinarizationTask(asset, options, stamp, manager);
}

std::string OndrelBinarizationFactory::MakeCacheName(
    const ondrel::datamodel::ItemLibraryAccessor& library, const ondrel::datamodel::ItemID& item,
    const kesh::fwk::SBinarizationOptions* options, const kesh::fwk::CBinarizationStamp& stamp) {
  std::string name = "COMPOUND_";
  name += EncodeItemNameForFile(library.GetItemName(item, false, nullptr));
  name += "_";
  name += PlatformName(options->m_platform.m_platform);
  // Plain options add no part here. Compiler options add two, and the first is empty without a
  // program database, which leaves two underscores in a row before the language.
  if (const auto* graph = dynamic_cast<const kesh::fwk::SOndrelCompilerOptions*>(options)) {
    name += "_";
    if (graph->m_generateProgramDatabase) name += "P";
    name += "_";
    name += TargetLanguage::ToShortString(graph->m_targetLanguage);
  }
  VuskUID id;
  // The same 16 stamp bytes that the task hands to the compiler, copied in memory order.
  std::memcpy(id.Bytes(), stamp.m_words, 16);
  name += "_";
  name += mox4::DbObjectId(id).GetStr();
  return name;
}

YRSmartPointer<kesh::fwk::IBinarization> OndrelBinarizationFactory::CreateFromStream(
    kesh::fwk::ByteInputStream& stream, const kesh::fwk::CBinarizationStamp&) {
  auto result = YRSmartPointer<kesh::fwk::IBinarization>::Adopt(new CGraphBinarization());
  // The status is dropped here, so the caller gets an object either way; ReadGraphBinarization is
  // the variant that returns it.
  UnserializeGraphBinarization(stream, *static_cast<CGraphBinarization*>(result.get()));
  return result;
}

void OndrelBinarizationFactory::WriteToStream(kesh::fwk::IBinarization* binarization,
                                              kesh::fwk::ByteOutputStream& stream) {
  // Null or a binarization of another kind writes nothing to the stream.
  if (const auto* graph = dynamic_cast<CGraphBinarization*>(binarization)) {
    SerializeGraphBinarization(stream, *graph);
  }
}

bool OndrelBinarizationFactory::SupportsItem(const ondrel::datamodel::ItemID&) { return true; }

int OndrelBinarizationFactory::ReadGraphBinarization(
    kesh::fwk::ByteInputStream& stream,
    YRSmartPointer<kesh::fwk::IGraphBinarization>& binarization) {
  auto* result = new CGraphBinarization();
  // The smart pointer takes ownership before reading starts, so the caller's pointer is replaced
  // even when the returned status reports a failure.
  binarization = YRSmartPointer<kesh::fwk::IGraphBinarization>::Adopt(result);
  return UnserializeGraphBinarization(stream, *result);
}

YRSmartPointer<kesh::fwk::IBinarization> OndrelBinarizationFactory::CreateFromBytes(
    std::vector<unsigned char>& bytes, const kesh::fwk::CBinarizationStamp&, std::size_t& end) {
  auto result = YRSmartPointer<kesh::fwk::IBinarization>::Adopt(new CGraphBinarization());
  UnserializeGraphBinarizationTakingBytes(bytes, *static_cast<CGraphBinarization*>(result.get()),
                                          end);
  return result;
}

bool OndrelBinarizationFactory::FindCacheFileStream(const unsigned char* bytes, std::size_t size,
                                                    std::size_t& streamSize) {
  const SCacheFileBody body = FindCacheFileBody(bytes, size);
  // Set whether or not the trailer matches, so the return value has to be checked as well.
  streamSize = body.m_streamSize;
  return body.m_trailerMatches;
}

void RegisterOndrelBinarizationFactory(kesh::fwk::IBinarizationManager& manager) {
  manager.RegisterFactory(ondrel::datamodel::OndrelType::gCompound,
                          new OndrelBinarizationFactory());
}

}  // namespace compiler
}  // namespace ondrel
