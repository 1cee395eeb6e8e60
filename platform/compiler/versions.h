#pragma once

// Version numbers of the graph compiler and of its back ends. They go into
// every binarization stamp, so a change of the code that the compiler emits
// must change one of them.

#include "compiler/compiler_export.h"

namespace ondrel {
namespace compiler {

// The version of the graph checks and of the front end.
VELMORA_COMPILER_API unsigned int GetCompilerVersion();
// The version of the back end of that kind; 0 is the VM back end. Unknown
// kinds give 0.
VELMORA_COMPILER_API unsigned int GetBackendVersion(unsigned int kind);

}  // namespace compiler
}  // namespace ondrel
