#pragma once

// What changed between two descriptions of a stamp: the closure items edited
// (another content), added and removed, and the tool versions that differ.

#include "framework/miss_reason.h"
#include "framework/stamp_inputs.h"

namespace ondrel {
namespace compiler {

// Appends to reason the items of after that are new or have another content
// than in before (in after's order), then those of before that after lacks,
// by uid (their names are left empty), and the tool versions that differ,
// by tool name.
void CompareStampInputs(const kesh::fwk::SStampInputs& before, const kesh::fwk::SStampInputs& after,
                        kesh::fwk::SMissReason& reason);

}  // namespace compiler
}  // namespace ondrel
