// The plug-in's one entry, called by the host by name after loading the
// library, on the loading thread. Loading itself does no work.

#include "framework/export.h"
#include "host/system.h"
#include "plugin/service_creators.h"

// Registers the plug-in's services with the host's registry. False, with
// nothing registered, when the host's system is not initialised; otherwise
// the result of the "ThreadPool" registration.
extern "C" VELMORA_EXPORT bool zebPluginRegister() {
  if (!keshIsSystemInitialized()) return false;
  // "BinarizationManager" registers first, here, once the manager exists;
  // its result is not consulted.
  return keshGetSystem()->RegisterService("ThreadPool", &ondrel::compiler::CreateThreadPool);
}
