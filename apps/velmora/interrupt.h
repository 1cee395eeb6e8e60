#pragma once

// Ctrl-C (SIGINT) and SIGTERM as a flag: the handler only sets it, and the
// loops of the commands look at it between pieces of UI work, so that an
// interrupted command still shuts the plug-in down in order.

namespace velmora {

// Installs the handlers, for commands that look at the flag. A second
// interrupt has the default effect (the process ends at once). Main thread.
void InstallInterruptHandlers();
// Whether an interrupt arrived. Any thread.
bool IsInterrupted();

}  // namespace velmora
