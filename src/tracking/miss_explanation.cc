// Why a request missed the disk cache, and the explanation records that let
// a later miss say what changed (tracking/explanation_record.h).

#include "tracking/miss_explanation.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "datamodel/accessors.h"
#include "datamodel/item_id.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"
#include "tracking/explanation_record.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

using kesh::fwk::SClosureChange;
using kesh::fwk::SMissReason;
using kesh::fwk::SStampInputs;
using kesh::fwk::SStampItem;

namespace {

bool SameContent(const SStampItem& a, const SStampItem& b) {
  return a.m_hasContent == b.m_hasContent &&
         (!a.m_hasContent || a.m_contentDigest == b.m_contentDigest);
}

std::uint32_t ToolNumber(const SStampInputs& inputs, const std::string& name) {
  for (const kesh::fwk::SToolVersion& tool : inputs.m_tools) {
    if (tool.m_name == name) return tool.m_number;
  }
  return 0;
}

void AddToolChange(SMissReason& reason, const std::string& name, std::uint32_t before,
                   std::uint32_t after) {
  if (before != after) reason.m_toolChanges.push_back({name, before, after});
}

// What the item's dependency holder says its stamp hashes now.
bool CurrentStampInputs(kesh::fwk::IAssetDependencyHolder* holder, SStampInputs& inputs) {
  auto* source = dynamic_cast<kesh::fwk::IStampInputsSource*>(holder);
  return source != nullptr && source->GetStampInputs(inputs);
}

}  // namespace

void CompareStampInputs(const SStampInputs& before, const SStampInputs& after,
                        SMissReason& reason) {
  std::unordered_map<std::string, const SStampItem*> then;
  for (const SStampItem& item : before.m_items) then.emplace(item.m_uid, &item);
  for (const SStampItem& item : after.m_items) {
    auto found = then.find(item.m_uid);
    if (found == then.end()) {
      reason.m_changes.push_back({SClosureChange::eAdded, item.m_uid, std::string()});
      continue;
    }
    if (!SameContent(*found->second, item)) {
      reason.m_changes.push_back({SClosureChange::eEdited, item.m_uid, std::string()});
    }
    then.erase(found);
  }
  for (const SStampItem& item : before.m_items) {
    if (then.erase(item.m_uid) != 0) {
      reason.m_changes.push_back({SClosureChange::eRemoved, item.m_uid, std::string()});
    }
  }
  for (const kesh::fwk::SToolVersion& tool : after.m_tools) {
    AddToolChange(reason, tool.m_name, ToolNumber(before, tool.m_name), tool.m_number);
  }
  for (const kesh::fwk::SToolVersion& tool : before.m_tools) {
    if (ToolNumber(after, tool.m_name) == 0) AddToolChange(reason, tool.m_name, tool.m_number, 0);
  }
}

SMissReason CBinarizationManager::ExplainMiss(CTrackedAsset* asset, const std::string& cacheName,
                                              const kesh::fwk::CBinarizationStamp& stamp,
                                              bool damaged) {
  SMissReason reason;
  if (m_tiers.empty() || cacheName.empty()) {
    reason.m_kind = SMissReason::eCachingOff;
    return reason;
  }
  if (damaged) {
    reason.m_kind = SMissReason::eDamaged;
    return reason;
  }
  reason.m_kind = SMissReason::eNotCached;
  SExplanationRecord record;
  const std::string recordName = ExplanationRecordName(cacheName, stamp);
  if (m_records == nullptr || recordName.empty()) return reason;
  switch (m_records->Read(recordName, record)) {
    case CExplanationRecords::EReadResult::eMissing:
      return reason;
    case CExplanationRecords::EReadResult::eDamaged:
      // A record was written, so a file of the item was; what it was made
      // from is lost.
      reason.m_kind = SMissReason::eChanged;
      return reason;
    case CExplanationRecords::EReadResult::eRead:
      break;
  }
  // A record of this very stamp tells nothing of other files: its own file
  // has gone since.
  if (record.m_stamp == stamp) return reason;
  reason.m_kind = SMissReason::eChanged;
  SStampInputs now;
  if (!CurrentStampInputs(asset->GetDependencyHolder(), now)) return reason;
  reason.m_changesKnown = true;
  CompareStampInputs(record.m_inputs, now, reason);
  // Named as they are now; an item that has left the library has no name.
  const ondrel::datamodel::MasterItemLibraryAccessor library = asset->GetLibrary();
  for (SClosureChange& change : reason.m_changes) {
    change.m_name =
        library.GetItemName(ondrel::datamodel::ItemID(change.m_uid, nullptr), false, nullptr);
  }
  return reason;
}

void CBinarizationManager::MakeExplanationRecord(CBinarizationHandle* handle,
                                                 kesh::fwk::SCompiledStampInputs* compiled,
                                                 SCacheFileSave& save) {
  SExplanationRecord record;
  record.m_stamp = handle->GetCurrentBinarizationVersion();
  // Only while the item's stamp is the saved one does its closure say what
  // the saved result was made from: a result that an edit overtook gets no
  // record.
  std::string recordName = ExplanationRecordName(save.m_name, record.m_stamp);
  if (m_records == nullptr || recordName.empty() ||
      record.m_stamp != handle->GetBinarizationStampOfDatabase()) {
    return;
  }
  // What the compile gathered on its worker describes the library as long
  // as nothing was edited since; otherwise the holder says it now.
  if (compiled != nullptr && compiled->m_syncVersion != 0 &&
      compiled->m_syncVersion == handle->GetLibrary().GetSyncVersion()) {
    record.m_inputs = std::move(compiled->m_inputs);
    compiled->m_syncVersion = 0;
  } else if (!CurrentStampInputs(handle->GetDependencyHolder(), record.m_inputs)) {
    return;
  }
  save.m_recordName = std::move(recordName);
  save.m_record = std::move(record);
}

}  // namespace compiler
}  // namespace ondrel
