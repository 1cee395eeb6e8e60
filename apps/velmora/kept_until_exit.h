#pragma once

// Objects that a command keeps until the process exits, for the operating
// system to take back whole: an item library of tens of thousands of items
// is hundreds of thousands of blocks, and freeing them one by one as the
// command ends costs more than a warm run's reading of its cache files.
// They stay reachable to the end, so a leak checker does not count them.
// Only for what nothing needs to see destroyed (no file to flush, no
// listener to tell).

#include <memory>

namespace velmora {

// Keeps the object to the end of the process. Out of memory, the object
// goes at once instead.
void KeepUntilExit(std::shared_ptr<const void> object);

}  // namespace velmora
