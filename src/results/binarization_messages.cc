#include "results/binarization_messages.h"

#include <cstdlib>

namespace ondrel {
namespace compiler {

bool CBinarizationMessages::IsRecordingEnabled() {
  // A function-local static is initialised exactly once, even when several
  // threads get here together.
  static const bool enabled = std::getenv("VELMORA_ENABLE_GRAPH_EDITING") != nullptr;
  return enabled;
}

void CBinarizationMessages::Report(ErrorReporter::ELevel level, const char* text) {
  if (!IsRecordingEnabled()) return;
  m_messages.push_back(SMessage{level, text});
}

kesh::fwk::IBinarizationMessages::ELevel CBinarizationMessages::GetLevel(std::uint64_t index) {
  const std::uint32_t level = m_messages[index].m_level;
  if (level > ErrorReporter::kLevel3) return kesh::fwk::IBinarizationMessages::kError;
  return static_cast<kesh::fwk::IBinarizationMessages::ELevel>(level);
}

const char* CBinarizationMessages::GetMessage(std::uint64_t index) const {
  return m_messages[index].m_text.c_str();
}

}  // namespace compiler
}  // namespace ondrel
