#pragma once

// The entries of a module: a shared library, built against the SDK, that
// adds kinds of binarization of its own. A host loads it with dlopen after
// the plug-in and finds these functions by name; the module defines each
// once, with VELMORA_MODULE_ENTRY:
//
//   unsigned long velmoraModuleSdkVersion();
//       VELMORA_SDK_VERSION of the SDK it was built against. A host refuses
//       a module without it, or of another major or minor version.
//   bool velmoraModuleRegister(kesh::fwk::IBinarizationManager* manager);
//       registers its factories with the manager; false when it cannot.
//   void velmoraModuleUnregister(kesh::fwk::IBinarizationManager* manager);
//       unregisters them (optional).
//
// Host side, UI thread: register once the manager exists and before any
// handle is made; unregister after the last handle is gone and before the
// manager is; modules in the order given at start-up and in the reverse
// order at shut-down. The manager owns the factories and may destroy them
// only when it is destroyed itself, so a module stays loaded until then.

#include "framework/binarization_manager.h"
#include "framework/sdk_version.h"

#define VELMORA_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

namespace kesh {
namespace fwk {

using ModuleSdkVersionEntry = unsigned long (*)();
using ModuleRegisterEntry = bool (*)(IBinarizationManager* manager);
using ModuleUnregisterEntry = void (*)(IBinarizationManager* manager);

constexpr const char* kModuleSdkVersionEntry = "velmoraModuleSdkVersion";
constexpr const char* kModuleRegisterEntry = "velmoraModuleRegister";
constexpr const char* kModuleUnregisterEntry = "velmoraModuleUnregister";

}  // namespace fwk
}  // namespace kesh
