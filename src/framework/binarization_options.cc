/*
 * Decides whether one request's compile options can serve or absorb another's, and copies options
 * behind a base pointer. Merge widens the object it is called on, while IsCompatible changes
 * nothing and is directional for graph options.
 */
#include "framework/binarization_options.h"

namespace kesh {
namespace fwk {

// Nothing needs folding in here, since compatible options already share the platform, the only
// field compared.
bool SBinarizationOptions::Merge(const SBinarizationOptions* other) { return IsCompatible(other); }

bool SBinarizationOptions::IsCompatible(const SBinarizationOptions* other) {
  return other != nullptr && other->m_platform.m_platform == m_platform.m_platform;
}

SBinarizationOptions* SBinarizationOptions::Clone() { return new SBinarizationOptions(*this); }

namespace {

// The same compile apart from the program-database flag.
bool SameCompile(const SOndrelCompilerOptions& a, const SOndrelCompilerOptions& b) {
  return a.m_platform.m_platform == b.m_platform.m_platform &&
         a.m_platformSetting == b.m_platformSetting &&
         a.m_optimizationSetting == b.m_optimizationSetting &&
         a.m_targetLanguage == b.m_targetLanguage;
}

}  // namespace

bool SOndrelCompilerOptions::Merge(const SBinarizationOptions* other) {
  // The cast yields null for a null pointer and for plain base options, so both are refused.
  const auto* graph = dynamic_cast<const SOndrelCompilerOptions*>(other);
  if (graph == nullptr || !SameCompile(*this, *graph)) return false;
  m_generateProgramDatabase = m_generateProgramDatabase || graph->m_generateProgramDatabase;
  return true;
}

bool SOndrelCompilerOptions::IsCompatible(const SBinarizationOptions* other) {
  const auto* graph = dynamic_cast<const SOndrelCompilerOptions*>(other);
  if (graph == nullptr || !SameCompile(*this, *graph)) return false;
  // Holding true serves a request for false; holding false refuses true.
  return m_generateProgramDatabase || !graph->m_generateProgramDatabase;
}

SBinarizationOptions* SOndrelCompilerOptions::Clone() { return new SOndrelCompilerOptions(*this); }

}  // namespace fwk
}  // namespace kesh
