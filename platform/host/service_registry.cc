/*
 * Creates services on demand and hands out one shared object per name, with all state under one
 * mutex. GetService finds the entry, then returns its object, waits for the thread creating it, or
 * calls Create, which drops the lock around the creator and ends in FinishCreation. Threads that
 * wait record what they wait for, and WouldDeadlock reads those records. DestroyServices walks
 * m_created backwards, also without the lock around each delete.
 */
#include "host/service_registry.h"

namespace kesh {

CServiceRegistry::~CServiceRegistry() { DestroyServices(); }

unsigned int CServiceRegistry::GetVersion() { return kVersion; }

bool CServiceRegistry::HasService(const char* name) {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.count(name) != 0;
}

bool CServiceRegistry::UnregisterService(const char* name) {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_entries.find(name);
  if (it == m_entries.end() || it->second.m_creating) return false;
  m_entries.erase(it);
  return true;
}

void CServiceRegistry::DestroyServices() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Makes GetService answer null for a service not yet made, instead of starting its creator
  // during the teardown.
  m_destroying = true;
  while (!m_created.empty()) {
    IBase* service = m_created.back();
    m_created.pop_back();
    // Clears the pointer before the delete, so that a lookup from a destructor gets null, not the
    // object being destroyed.
    for (auto& entry : m_entries) {
      if (entry.second.m_service == service) entry.second.m_service = nullptr;
    }
    // Without the lock: the destructor may look up the services still alive.
    lock.unlock();
    delete service;
    lock.lock();
  }
  m_destroying = false;
}

bool CServiceRegistry::RegisterService(const char* name, ServiceCreator creator) {
  if (name == nullptr || creator == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  SEntry entry;
  entry.m_creator = creator;
  return m_entries.emplace(name, entry).second;
}

IBase* CServiceRegistry::GetService(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string key(name);
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Looked up afresh on each pass: during the wait the creation may have failed, in which case
    // this thread becomes the creator, or the name may have been unregistered.
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return nullptr;
    const SEntry& entry = it->second;
    if (entry.m_service != nullptr) return entry.m_service;
    if (!entry.m_creating) return m_destroying ? nullptr : Create(lock, key);
    // The check and the record below share one hold of the lock, so two threads cannot both start
    // waiting on each other unseen.
    if (WouldDeadlock(self, key)) return nullptr;
    m_waitingFor[self] = key;
    m_creationEnded.wait(lock);
    m_waitingFor.erase(self);
  }
}

bool CServiceRegistry::WouldDeadlock(std::thread::id waiter, const std::string& name) const {
  // Follow the chain: the creator of `name`, the service that creator waits
  // for, that service's creator, ... A chain that comes back to `waiter` is a
  // cycle. Each thread waits for at most one service, so the walk ends.
  std::string wanted = name;
  // Say thread 1 creates A and waits for B, and thread 2, creating B, asks for A. A's creator is
  // thread 1, which waits for B, whose creator is thread 2, the waiter: true.
  for (std::size_t steps = 0; steps <= m_waitingFor.size(); ++steps) {
    const auto entry = m_entries.find(wanted);
    if (entry == m_entries.end() || !entry->second.m_creating) return false;
    const std::thread::id creator = entry->second.m_creatorThread;
    if (creator == waiter) return true;
    const auto waits = m_waitingFor.find(creator);
    if (waits == m_waitingFor.end()) return false;
    wanted = waits->second;
  }
  return false;
}

IBase* CServiceRegistry::Create(std::unique_lock<std::mutex>& lock, const std::string& name) {
  SEntry& entry = m_entries[name];
  entry.m_creating = true;
  entry.m_creatorThread = std::this_thread::get_id();
  const ServiceCreator creator = entry.m_creator;
  lock.unlock();
  IBase* made = nullptr;
  try {
    made = creator();
  } catch (...) {
    lock.lock();
    // Without this the entry would stay marked as creating and its waiters would sleep on.
    FinishCreation(name, nullptr);
    throw;
  }
  lock.lock();
  FinishCreation(name, made);
  return made;
}

void CServiceRegistry::FinishCreation(const std::string& name, IBase* made) {
  // UnregisterService refuses names being created, so the entry is there.
  SEntry& entry = m_entries[name];
  entry.m_creating = false;
  entry.m_creatorThread = std::thread::id();
  // A null result leaves the name registered, so the next GetService runs the creator again.
  entry.m_service = made;
  if (made != nullptr) m_created.push_back(made);
  m_creationEnded.notify_all();
}

}  // namespace kesh
