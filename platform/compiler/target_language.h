#pragma once

// The languages the graph compiler can produce code for.

#include <cstdint>

namespace ondrel {
namespace compiler {

struct TargetLanguage {
  enum Enum : std::uint32_t {
    kVM = 0,  // bytecode for the graph VM
  };
  // A short text for file names; "unknown" for a value outside the enum.
  static const char* ToShortString(Enum language);
};

}  // namespace compiler
}  // namespace ondrel
