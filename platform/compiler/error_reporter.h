#pragma once

// ErrorReporter: where the graph compiler sends its messages. The caller
// owns the reporter and hands it to Compile, which reports from the thread it
// runs on; a reporter is used by one compile at a time.

#include <cstdint>
#include <string>

#include "compiler/compiler_export.h"

namespace ondrel {
namespace compiler {

class VELMORA_COMPILER_API ErrorReporter {
 public:
  // kError marks a failure; the others are warnings and notes, kLevel1 the
  // most important of them.
  enum ELevel : std::uint32_t { kError = 0, kLevel1 = 1, kLevel2 = 2, kLevel3 = 3 };

  // Receives one message; `text` is valid only during the call.
  virtual void Report(ELevel level, const char* text) = 0;
  // Forwards to the overload above.
  virtual void Report(ELevel level, const std::string& text);

 protected:
  // Reporters are not destroyed through this base.
  ~ErrorReporter() = default;
};

}  // namespace compiler
}  // namespace ondrel
