#pragma once

// The host's service registry. A service is created by its registered creator
// the first time it is asked for; every later GetService of the name returns
// that same object. The host destroys services in reverse order of creation
// when it shuts the system down.

#include "host/kesh_base.h"

namespace kesh {

using ServiceCreator = IBase* (*)();

class KESH_HOST_API ISystem {
 public:
  virtual ~ISystem() = default;
  virtual unsigned int GetVersion() = 0;
  virtual bool HasService(const char* name) = 0;
  virtual bool UnregisterService(const char* name) = 0;
  // Destroys every service created so far, newest first.
  virtual void DestroyServices() = 0;
  // False when the name is null, the creator is null or the name is taken.
  virtual bool RegisterService(const char* name, ServiceCreator creator) = 0;
  // The service of that name, created on first demand; null when none.
  virtual IBase* GetService(const char* name) = 0;
};

// Host start-up and shut-down, called by the host application only.
// keshShutdownSystem destroys the services (newest first) and the registry.
KESH_HOST_API void keshInitializeSystem();
KESH_HOST_API void keshShutdownSystem();

}  // namespace kesh

// Whether the host's system exists, and the registry itself (null when not
// initialised). Safe to call from any thread.
KESH_HOST_API bool keshIsSystemInitialized();
KESH_HOST_API kesh::ISystem* keshGetSystem();
