#pragma once

// The languages the graph compiler can produce code for.

#include <cstdint>

#include "compiler/compiler_export.h"

namespace ondrel {
namespace compiler {

struct VELMORA_COMPILER_API TargetLanguage {
  enum Enum : std::uint32_t {
    kVM = 0,  // bytecode for the graph VM (compiler/vm.h)
  };
  // A short text for file names ("vm"); "unknown" for a value outside the enum.
  static const char* ToShortString(Enum language);
};

}  // namespace compiler
}  // namespace ondrel
