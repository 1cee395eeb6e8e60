#include "velmora/kept_until_exit.h"

#include <new>
#include <vector>

namespace velmora {

void KeepUntilExit(std::shared_ptr<const void> object) {
  // Never destroyed: the process's end takes it back with the objects.
  static auto* const s_kept = new std::vector<std::shared_ptr<const void>>();
  try {
    s_kept->push_back(std::move(object));
  } catch (const std::bad_alloc&) {
    // The object goes as this returns, as it would have without the call.
  }
}

}  // namespace velmora
