// The process-wide registry behind keshGetSystem.

#include "host/system.h"

#include <atomic>
#include <mutex>

#include "host/service_registry.h"

namespace {

// Written only by keshInitializeSystem and keshShutdownSystem, which the host
// calls while no other thread uses the registry; read from any thread.
std::atomic<kesh::CServiceRegistry*> g_system{nullptr};
// Serialises start-up and shut-down against each other.
std::mutex g_lifecycleMutex;

}  // namespace

namespace kesh {

void keshInitializeSystem() {
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  if (g_system.load() == nullptr) g_system.store(new CServiceRegistry());
}

void keshShutdownSystem() {
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  CServiceRegistry* system = g_system.load();
  if (system == nullptr) return;
  // Services are destroyed while the registry is still reachable: their
  // destructors may look up the services created before them.
  system->DestroyServices();
  g_system.store(nullptr);
  delete system;
}

}  // namespace kesh

bool keshIsSystemInitialized() { return g_system.load() != nullptr; }

kesh::ISystem* keshGetSystem() { return g_system.load(); }
