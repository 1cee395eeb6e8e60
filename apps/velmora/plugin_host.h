#pragma once

// CPluginHost: the host side of one run of the plug-in. Construction starts
// the host's system, registers the "UINotification" service (the UI event
// loop pumped on the main thread), loads the plug-in with dlopen and calls
// its zebPluginRegister. The services are created on first demand through
// the registry: the pool first (StartPool), then the manager, so that the
// registry, which destroys services newest first, ends the manager before
// the pool. The modules of --module are loaded (and checked) right after the
// plug-in, and registered with the manager in the order given when it is
// created.
//
// Destruction first pumps the loop for up to a second while the pool still
// has work (the tasks that destroyed handles aborted deliver their
// completions, running compiles notice their abort), then shuts the pool
// down while the manager still exists, unregisters the modules in reverse
// order, then shuts down the system (manager, pool, then the loop), closes
// the modules in reverse order and the plug-in last. Whoever holds handles must destroy
// them before.
// Main thread only; one CPluginHost per process.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/binarization_manager.h"
#include "framework/binary_cache_admin.h"
#include "framework/thread_pool.h"
#include "host/ui_event_loop.h"
#include "velmora/host_settings.h"
#include "velmora/module_library.h"
#include "velmora/run_events.h"

namespace velmora {

class CPluginHost {
 public:
  // Throws CInputError when the plug-in or a module cannot be loaded or
  // registered.
  explicit CPluginHost(const SHostSettings& settings);
  ~CPluginHost();
  CPluginHost(const CPluginHost&) = delete;
  CPluginHost& operator=(const CPluginHost&) = delete;

  // Creates the "ThreadPool" service and starts it with `threads` workers.
  // A pool that can start only some of them goes on with those (one warning
  // on stderr); one that can start none throws CInputError.
  kesh::fwk::IThreadPool& StartPool(unsigned int threads);
  // Creates the "BinarizationManager" service (after StartPool) and
  // registers the modules with it. When the log is at debug level the
  // manager reports its steps to a CRunEvents of the host's own, until
  // SetEventSink gives it another.
  kesh::fwk::IBinarizationManager& GetManager();
  // Where the manager reports its steps (null: nowhere); the sink must
  // outlive this host. Before the first handle is made.
  void SetEventSink(kesh::fwk::IBinarizationEventSink* sink);
  // Whether the manager says why each compiled request missed the cache
  // (on unless turned off); before the first handle is made.
  void SetExplainMisses(bool explain);
  // The manager's administration of its cache folder; throws CInputError
  // when the plug-in's manager offers none.
  kesh::fwk::IBinaryCacheAdmin& GetCacheAdmin();
  kesh::threading::CUIEventLoop& GetLoop() { return *m_loop; }
  // Pumps the UI event loop on this thread until done() is true (true) or
  // an interrupt arrives (false); tick() runs whenever the loop has had
  // nothing to do for 0.1 s.
  bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& tick = {});
  // Pumps the UI event loop until the manager's cache upkeep is done (true)
  // or an interrupt arrives (false). Between the loop's work it waits on the
  // upkeep itself, so the upkeep's end is heard at once rather than at the
  // loop's next look.
  bool PumpUntilCacheUpkeepDone();

 private:
  // Closes the modules, newest first.
  void CloseModules();

  void* m_library = nullptr;                               // dlopen handle, closed last
  std::vector<std::unique_ptr<CModuleLibrary>> m_modules;  // in the order given
  kesh::threading::CUIEventLoop* m_loop = nullptr;         // owned by the registry
  kesh::fwk::IThreadPool* m_pool = nullptr;                // owned by the registry
  kesh::fwk::IBinarizationManager* m_manager = nullptr;    // owned by the registry
  // The steps' sink at debug level; after the manager, so that it outlives it.
  std::unique_ptr<CRunEvents> m_debugEvents;
};

}  // namespace velmora
