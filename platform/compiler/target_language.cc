/*
 * Maps a language to constant text; unmatched values fall past the switch.
 */
#include "compiler/target_language.h"

namespace ondrel {
namespace compiler {

const char* TargetLanguage::ToShortString(Enum language) {
  switch (language) {
    case kVM:
      return "vm";
  }
  return "unknown";
}

}  // namespace compiler
}  // namespace ondrel
