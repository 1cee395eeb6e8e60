#include "compiler/error_reporter.h"

namespace ondrel {
namespace compiler {

void ErrorReporter::Report(ELevel level, const std::string& text) { Report(level, text.c_str()); }

}  // namespace compiler
}  // namespace ondrel
