/*
 * Puts the reason for a cache miss into a sentence and into JSON. MissReasonOf fetches the record
 * from a handle that supports it, and the two formatters work from that record alone.
 * MissReasonJson embeds the sentence from MissReasonText beside the raw fields, so a change of
 * wording shows up in both outputs.
 */
#include "velmora/miss_reason_text.h"

#include <vector>

namespace velmora {

using kesh::fwk::SClosureChange;
using kesh::fwk::SMissReason;

namespace {

const char* KindKey(SMissReason::EKind kind) {
  switch (kind) {
    case SMissReason::eNotCached:
      return "not_cached";
    case SMissReason::eChanged:
      return "changed";
    case SMissReason::eDamaged:
      return "damaged";
    case SMissReason::eCachingOff:
      return "caching_off";
    case SMissReason::eUnknown:
      break;
  }
  return "unknown";
}

const char* ChangeKey(SClosureChange::EKind kind) {
  switch (kind) {
    case SClosureChange::eEdited:
      return "edited";
    case SClosureChange::eAdded:
      return "added";
    case SClosureChange::eRemoved:
      return "removed";
  }
  return "changed";
}

// Zero reads as "none", so a tool going from 0 to 3 prints "version none -> 3"; the JSON keeps the
// number 0.
std::string VersionText(std::uint32_t number) {
  return number == 0 ? "none" : std::to_string(number);
}

}  // namespace

SMissReason MissReasonOf(const kesh::fwk::IBinarizationHandle& handle) {
  // The pointer form of dynamic_cast gives null for a handle without this interface instead of
  // throwing, and a default reason is returned then.
  const auto* source = dynamic_cast<const kesh::fwk::IMissReasonSource*>(&handle);
  return source != nullptr ? source->GetMissReason() : SMissReason();
}

std::string MissReasonText(const SMissReason& reason) {
  switch (reason.m_kind) {
    case SMissReason::eNotCached:
      return "not in the cache: no file for this stamp, none known for the item";
    case SMissReason::eDamaged:
      return "the cached file for this stamp is damaged";
    case SMissReason::eCachingOff:
      return "caching is off";
    case SMissReason::eUnknown:
      return "no reason known";
    case SMissReason::eChanged:
      // Only this kind needs the list of changes built below; the others have returned a fixed
      // sentence.
      break;
  }
  std::string text = "changed since its cached file was written";
  // The change lists are not looked at when the changes are unknown, so an empty list is not
  // mistaken for "no difference".
  if (!reason.m_changesKnown) return text + " (what changed is unknown: no readable record)";
  std::vector<std::string> parts;
  for (const SClosureChange& change : reason.m_changes) {
    // A nameless item shows as its bracketed uid alone, without a leading space.
    const std::string name = change.m_name.empty() ? "" : change.m_name + " ";
    parts.push_back(name + "[" + change.m_uid + "] " + ChangeKey(change.m_kind));
  }
  for (const kesh::fwk::SToolVersionChange& tool : reason.m_toolChanges) {
    parts.push_back(tool.m_name + " version " + VersionText(tool.m_before) + " -> " +
                    VersionText(tool.m_after));
  }
  if (parts.empty()) return text + " (its record shows no difference)";
  // The first part follows a colon and later ones a comma, as in "written: Offset [U1] edited, T
  // version 1 -> 2".
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? ": " : ", ") + parts[i];
  return text;
}

nlohmann::json MissReasonJson(const SMissReason& reason) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::json changes = nlohmann::json::array();
  for (const SClosureChange& change : reason.m_changes) {
    changes.push_back(
        {{"change", ChangeKey(change.m_kind)}, {"name", change.m_name}, {"id", change.m_uid}});
  }
  nlohmann::json tools = nlohmann::json::array();
  for (const kesh::fwk::SToolVersionChange& tool : reason.m_toolChanges) {
    tools.push_back({{"name", tool.m_name}, {"before", tool.m_before}, {"after", tool.m_after}});
  }
  return {{"kind", KindKey(reason.m_kind)},
          {"text", MissReasonText(reason)},
          {"changes_known", reason.m_changesKnown},
          {"changes", changes},
          {"tool_changes", tools}};
}

}  // namespace velmora
