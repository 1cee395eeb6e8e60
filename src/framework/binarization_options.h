#pragma once

// The options of a binarization request. Clients make them; the library only
// clones, merges and compares them. Handles and tasks keep their own clones.

#include <cstdint>

#include "compiler/platform_description.h"
#include "compiler/target_language.h"
#include "framework/export.h"

namespace kesh {
namespace fwk {

struct VELMORA_EXPORT SBinarizationOptions {
  Vusk::PlatformDescription m_platform;

  SBinarizationOptions() = default;
  SBinarizationOptions(const SBinarizationOptions&) = default;
  SBinarizationOptions& operator=(const SBinarizationOptions&) = default;
  virtual ~SBinarizationOptions() = default;

  // Folds other into this object; true when they were compatible and merged.
  virtual bool Merge(const SBinarizationOptions* other);
  // Whether a binarization made with these options serves a request with
  // other's.
  virtual bool IsCompatible(const SBinarizationOptions* other);
  // A new copy, owned by the caller.
  virtual SBinarizationOptions* Clone();
};

// The options of graph compiles; recognised with a dynamic cast.
struct VELMORA_EXPORT SOndrelCompilerOptions : SBinarizationOptions {
  bool m_generateProgramDatabase = false;
  std::uint8_t m_platformSetting = 0;
  std::uint8_t m_optimizationSetting = 0;
  ondrel::compiler::TargetLanguage::Enum m_targetLanguage = ondrel::compiler::TargetLanguage::kVM;

  // Compatible when platform, settings and language agree; a request without
  // a program database is served by a binarization that has one. Merging ORs
  // the program-database flag.
  bool Merge(const SBinarizationOptions* other) override;
  bool IsCompatible(const SBinarizationOptions* other) override;
  SBinarizationOptions* Clone() override;
};

}  // namespace fwk
}  // namespace kesh
