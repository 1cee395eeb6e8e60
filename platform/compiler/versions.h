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

// Test seam: makes GetCompilerVersion, and GetBackendVersion of kind 0,
// report number instead of the built-in version; 0 restores the built-in
// one. Call only while no stamp is being computed.
VELMORA_COMPILER_API void SetCompilerVersionForTesting(unsigned int number);
VELMORA_COMPILER_API void SetBackendVersionForTesting(unsigned int number);

}  // namespace compiler
}  // namespace ondrel
