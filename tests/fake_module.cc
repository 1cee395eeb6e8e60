// A module the command must refuse: it registers nothing and states the SDK
// version FAKE_MODULE_SDK_VERSION, or none when that is not defined.

#include "framework/module_entry.h"

#ifdef FAKE_MODULE_SDK_VERSION
VELMORA_MODULE_ENTRY unsigned long velmoraModuleSdkVersion() { return FAKE_MODULE_SDK_VERSION; }
#endif

VELMORA_MODULE_ENTRY bool velmoraModuleRegister(kesh::fwk::IBinarizationManager*) { return true; }
