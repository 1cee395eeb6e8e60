#include "compiler/versions.h"

#include "compiler/bytecode.h"

namespace ondrel {
namespace compiler {

namespace {
constexpr unsigned int kCompilerVersion = 1;
}  // namespace

unsigned int GetCompilerVersion() { return kCompilerVersion; }

unsigned int GetBackendVersion(unsigned int kind) {
  return kind == 0 ? bytecode::kFormatVersion : 0;
}

}  // namespace compiler
}  // namespace ondrel
