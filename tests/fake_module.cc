// A module of the command's tests that registers nothing. It states the SDK
// version FAKE_MODULE_SDK_VERSION, or none when that is not defined, and its
// registration fails when FAKE_MODULE_REFUSES is defined.

#include "framework/module_entry.h"

#ifdef FAKE_MODULE_SDK_VERSION
VELMORA_MODULE_ENTRY unsigned long velmoraModuleSdkVersion() { return FAKE_MODULE_SDK_VERSION; }
#endif

VELMORA_MODULE_ENTRY bool velmoraModuleRegister(kesh::fwk::IBinarizationManager*) {
#ifdef FAKE_MODULE_REFUSES
  return false;
#else
  return true;
#endif
}
