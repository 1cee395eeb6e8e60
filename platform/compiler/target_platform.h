#pragma once

// What a compile is for: the platform, the language and the optimisations.
// Plain values, built by the caller and read by Compile on the caller's thread.

#include "compiler/compiler_export.h"
#include "compiler/platform_description.h"
#include "compiler/target_language.h"

namespace ondrel {
namespace compiler {

class VELMORA_COMPILER_API TargetPlatform {
 public:
  // `setting` is the platform-specific code-generation setting of the
  // binarization options; `crossCompile` says that the code will not run on
  // the machine that compiles it. The VM back end produces the same code for
  // every setting and records neither.
  TargetPlatform(const Vusk::PlatformDescription& description, TargetLanguage::Enum language,
                 int setting, bool crossCompile)
      : m_description(description),
        m_language(language),
        m_setting(setting),
        m_crossCompile(crossCompile) {}

  const Vusk::PlatformDescription& GetDescription() const { return m_description; }
  TargetLanguage::Enum GetLanguage() const { return m_language; }
  int GetSetting() const { return m_setting; }
  bool IsCrossCompile() const { return m_crossCompile; }

 private:
  Vusk::PlatformDescription m_description;
  TargetLanguage::Enum m_language;
  int m_setting;
  bool m_crossCompile;
};

// The two optimisation flags.
struct VELMORA_COMPILER_API OptimizationSettings {
  OptimizationSettings(bool removeUnusedNodes, bool foldConstants)
      : m_removeUnusedNodes(removeUnusedNodes), m_foldConstants(foldConstants) {}

  // Nodes that no output depends on get no code (they are still checked).
  bool m_removeUnusedNodes;
  // Operations whose inputs are all known at compile time become constants.
  bool m_foldConstants;
};

}  // namespace compiler
}  // namespace ondrel
