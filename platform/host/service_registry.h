#pragma once

// CServiceRegistry: the host's kesh::ISystem. It keeps one creator per service
// name and creates the service the first time GetService asks for it; later
// calls return that same object. The registry owns the services it created and
// destroys them, newest first, in DestroyServices (and in its destructor).
//
// Every operation is safe from any thread. A creator runs without the
// registry's lock held, so it may itself call GetService for other services.
// While one thread creates a service, other threads asking for it wait for the
// outcome; a request that would close a cycle of creators waiting on one
// another (a creator asking for its own service, directly or through other
// creators or threads) gets null instead of deadlocking.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/system.h"

namespace kesh {

class KESH_HOST_API CServiceRegistry : public ISystem {
 public:
  static constexpr unsigned int kVersion = 1;

  CServiceRegistry() = default;
  CServiceRegistry(const CServiceRegistry&) = delete;
  CServiceRegistry& operator=(const CServiceRegistry&) = delete;
  // Destroys the services still alive, newest first.
  ~CServiceRegistry() override;

  unsigned int GetVersion() override;
  // Whether a creator is registered under the name.
  bool HasService(const char* name) override;
  // Forgets the creator; false for an unknown name or while the service is
  // being created. A service already created stays alive (clients may hold
  // it) until DestroyServices; GetService no longer returns it.
  bool UnregisterService(const char* name) override;
  // Destroys the created services one at a time, newest first. A destructor
  // may still look up older services; no service is created meanwhile.
  void DestroyServices() override;
  bool RegisterService(const char* name, ServiceCreator creator) override;
  IBase* GetService(const char* name) override;

 private:
  struct SEntry {
    ServiceCreator m_creator = nullptr;
    IBase* m_service = nullptr;  // owned through m_created; null until made
    bool m_creating = false;     // a creator call is in progress
    std::thread::id m_creatorThread;
  };

  // Whether the thread `waiter` waiting for the service `name` would close a
  // cycle of threads that wait on each other's creations.
  bool WouldDeadlock(std::thread::id waiter, const std::string& name) const;
  // Runs the entry's creator without the lock and records the result.
  IBase* Create(std::unique_lock<std::mutex>& lock, const std::string& name);
  // Records the outcome of a creation and wakes the threads waiting for it.
  void FinishCreation(const std::string& name, IBase* made);

  std::mutex m_mutex;
  // Signalled whenever a creation ends, successfully or not.
  std::condition_variable m_creationEnded;
  // Guarded by m_mutex:
  std::map<std::string, SEntry> m_entries;
  // Created services, oldest first; the registry owns them.
  std::vector<IBase*> m_created;
  // The service each waiting thread waits for.
  std::map<std::thread::id, std::string> m_waitingFor;
  bool m_destroying = false;
};

}  // namespace kesh
