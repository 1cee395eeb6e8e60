#pragma once

// Why an item was compiled, as the command shows it: the plug-in's miss
// reason in words (`binarize --explain`) and its JSON form (`miss_reason`),
// items named by name with their uid in brackets. Pure functions.

#include <nlohmann/json.hpp>
#include <string>

#include "framework/binarization_handle.h"
#include "framework/miss_reason.h"

namespace velmora {

// The reason the handle gives (IMissReasonSource); eUnknown when it gives none.
kesh::fwk::SMissReason MissReasonOf(const kesh::fwk::IBinarizationHandle& handle);

// "changed since its cached file was written: Offset [6F1C...] edited", ...
std::string MissReasonText(const kesh::fwk::SMissReason& reason);

// {"kind", "text", "changes_known", "changes": [{"change", "name", "id"}],
//  "tool_changes": [{"name", "before", "after"}]}
nlohmann::json MissReasonJson(const kesh::fwk::SMissReason& reason);

}  // namespace velmora
