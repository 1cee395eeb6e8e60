#include "assets/closure_compound_asset.h"

#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "assetdb/binary_writer.h"
#include "assetdb/db_object_id.h"
#include "assetdb/hasher.h"
#include "compiler/versions.h"
#include "datamodel/internal.h"

namespace ondrel {
namespace compiler {

namespace {

// Feeds a hasher what AddAsset feeds for a run of assets (each content
// digest, or the null marker for none), a few kilobytes per append, so
// that MD5 sees long runs rather than one call per item.
class CAssetDigestRun {
 public:
  explicit CAssetDigestRun(mox4::Hasher& hasher) : m_hasher(hasher) {}
  CAssetDigestRun(const CAssetDigestRun&) = delete;
  CAssetDigestRun& operator=(const CAssetDigestRun&) = delete;

  void Add(const VuskUID* digest) {
    if (digest == nullptr) {
      Put(mox4::Hasher::kNullAssetMarker, sizeof(mox4::Hasher::kNullAssetMarker) - 1);
    } else {
      Put(digest->Bytes(), sizeof(VuskUID));
    }
  }
  void Flush() {
    m_hasher.Append(m_bytes, m_size);
    m_size = 0;
  }

 private:
  void Put(const void* bytes, std::size_t count) {
    if (m_size + count > sizeof m_bytes) Flush();
    std::memcpy(m_bytes + m_size, bytes, count);
    m_size += count;
  }

  mox4::Hasher& m_hasher;
  unsigned char m_bytes[4096];
  std::size_t m_size = 0;
};

}  // namespace

void CBinarizationClosureItemLibraryCompoundAsset::ComputeDependencies() {
  ClearDependencies();
  const ondrel::datamodel::UnspecifiedAccessor model = Library().GetModel(Item(), nullptr);
  if (!model.IsValid()) return;
  ondrel::datamodel::CompoundAccessor compound;
  compound.ResetContext(model.GetContext(), model.GetContextIndex());
  if (compound.GetContext() != nullptr) compound.RefreshInterfacePointer();
  if (!compound.IsValid()) return;

  if (m_closure.IsValid()) {
    m_closure.Rebuild(compound);
  } else {
    m_closure = ondrel::datamodel::CompoundAndDependenciesAccessor::Create(compound);
  }
  Dependencies()[Item()].Bind(this, m_closure);
}

template <class Visit>
void CBinarizationClosureItemLibraryCompoundAsset::VisitClosure(Visit visit) const {
  if (!m_closure.IsValid()) return;
  std::vector<ondrel::datamodel::ItemID> items;
  m_closure.GetItemIDs(items);
  // Each uid once, in closure order; the views point into `items`.
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  for (const ondrel::datamodel::ItemID& item : items) {
    if (seen.insert(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item)).second) visit(item);
  }
}

kesh::fwk::CBinarizationStamp CBinarizationClosureItemLibraryCompoundAsset::GetBinarizationStamp() {
  mox4::Hasher hasher(ondrel::datamodel::Internal::CBaseTopoCommand::GetStampName());
  InitializeBinarizationStamp(hasher);
  // The closure lists each item once and keeps its value asset's digest:
  // the bytes AddAsset would feed for each, gathered into runs.
  CAssetDigestRun run(hasher);
  m_closure.VisitContentDigests([&](const VuskUID* digest) { run.Add(digest); });
  run.Flush();
  AppendVersion(hasher, GetCompilerVersion());
  AppendVersion(hasher, GetBackendVersion(0));
  return StampFromDigest(hasher.ComputeMD5());
}

void CBinarizationClosureItemLibraryCompoundAsset::AddToolVersions(
    kesh::fwk::SStampInputs& inputs) {
  inputs.m_tools = {{"binarizer", mox4::CalderBinaryWriter::m_binarizerVersion},
                    {"compiler", GetCompilerVersion()},
                    {"backend", GetBackendVersion(0)}};
}

bool CBinarizationClosureItemLibraryCompoundAsset::GetStampInputs(kesh::fwk::SStampInputs& inputs) {
  inputs = kesh::fwk::SStampInputs();
  AddToolVersions(inputs);
  VisitClosure([&](const ondrel::datamodel::ItemID& item) {
    AddStampItem(inputs, ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item));
  });
  AddContentDigests(inputs, GetAssetDatabase());
  return true;
}

}  // namespace compiler
}  // namespace ondrel
