#pragma once

// Names the calling thread for debuggers and system tools (gdb, top -H,
// /proc/<pid>/task/<tid>/comm). Callable from any thread; never throws.

namespace ondrel {
namespace compiler {

// The longest name Linux keeps for a thread (15 characters and the NUL).
constexpr unsigned int kMaxThreadNameLength = 15;

// Pauses 10 ms (so that a debugger attaching to a new thread sees it), then
// names the calling thread `name`, cut to kMaxThreadNameLength characters.
void NameThreadForDebugger(const char* name);

}  // namespace compiler
}  // namespace ondrel
