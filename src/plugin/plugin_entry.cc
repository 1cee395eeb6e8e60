// The plug-in's entries, called by the host by name after loading the
// library, on the loading thread. Loading itself does no work.

#include "framework/export.h"
#include "host/system.h"
#include "plugin/service_creators.h"

// Registers the plug-in's services with the host's registry. False, with
// nothing registered, when the host's system is not initialised; otherwise
// the result of the "ThreadPool" registration.
extern "C" VELMORA_EXPORT bool zebPluginRegister() {
  if (!keshIsSystemInitialized()) return false;
  // The manager's registration comes first; its result is not consulted.
  keshGetSystem()->RegisterService("BinarizationManager",
                                   &ondrel::compiler::CreateBinarizationManager);
  return keshGetSystem()->RegisterService("ThreadPool", &ondrel::compiler::CreateThreadPool);
}

// The plug-in's version, for the host to show; a constant text.
extern "C" VELMORA_EXPORT const char* zebPluginVersion() { return VELMORA_VERSION; }
