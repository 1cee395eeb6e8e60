#pragma once

// CInProcessHost: the plug-in's services started in this process the way a
// host application starts them: the host system with its UI event loop, the
// "ThreadPool" and "BinarizationManager" services registered as the plug-in
// registers them (the manager with the graph factory), the pool started with
// a given number of workers and the manager, both got through the registry.
// Test suites, fuzz targets and benchmarks drive the plug-in through it.
//
// The thread that makes it is the UI thread: the pool's UI steps run only
// while that thread pumps. One at a time per process (the host system is a
// process-wide singleton); made, used and destroyed on that one thread.
// Destroying it shuts the host system down, which destroys the manager and
// the pool: pump until idle first, so that pending completions are
// delivered and dying assets and their tasks end.

#include <functional>
#include <string>

#include "graph/graph_binarization_factory.h"
#include "host/kesh_base.h"
#include "host/system.h"
#include "host/ui_event_loop.h"
#include "support/deadline.h"
#include "threadpool/thread_pool.h"
#include "tracking/binarization_manager.h"

namespace velmora_test {

// Registers the "ThreadPool" and "BinarizationManager" services with the
// host system as the plug-in registers them (the manager with the graph
// factory), for a host that brings its own "UINotification".
inline void RegisterPluginServices() {
  keshGetSystem()->RegisterService(
      "ThreadPool", []() -> kesh::IBase* { return new ondrel::compiler::CThreadPool(); });
  keshGetSystem()->RegisterService("BinarizationManager", []() -> kesh::IBase* {
    auto* manager = new ondrel::compiler::CBinarizationManager();
    ondrel::compiler::RegisterOndrelBinarizationFactory(*manager);
    return manager;
  });
}

class CInProcessHost {
 public:
  explicit CInProcessHost(unsigned int workers) {
    kesh::keshInitializeSystem();
    kesh::threading::RegisterUINotificationService();
    RegisterPluginServices();
    m_loop = kesh::threading::GetUIEventLoop();
    m_pool =
        dynamic_cast<ondrel::compiler::CThreadPool*>(keshGetSystem()->GetService("ThreadPool"));
    m_pool->Initialize(workers);
    m_manager = dynamic_cast<ondrel::compiler::CBinarizationManager*>(
        keshGetSystem()->GetService("BinarizationManager"));
  }
  ~CInProcessHost() { kesh::keshShutdownSystem(); }

  CInProcessHost(const CInProcessHost&) = delete;
  CInProcessHost& operator=(const CInProcessHost&) = delete;

  kesh::threading::CUIEventLoop& Loop() { return *m_loop; }
  ondrel::compiler::CThreadPool& Pool() { return *m_pool; }
  ondrel::compiler::CBinarizationManager& Manager() { return *m_manager; }

  // Whether the pool has no task left and the loop no call back pending.
  bool IsIdle() { return m_pool->IsIdle() && !m_loop->HasPending(); }

  // Pumps the UI loop until done() holds, for `seconds` at most; when it
  // gives up, the outcome names `what`.
  [[nodiscard]] CWaitOutcome Pump(const std::function<bool()>& done, const std::string& what,
                                  double seconds = kTestDeadlineSeconds) {
    return PumpFor(*m_loop, done, what, seconds);
  }
  [[nodiscard]] CWaitOutcome PumpUntilIdle(double seconds = kTestDeadlineSeconds) {
    return Pump([this] { return IsIdle(); }, "the pool to go idle", seconds);
  }

 private:
  kesh::threading::CUIEventLoop* m_loop = nullptr;
  ondrel::compiler::CThreadPool* m_pool = nullptr;
  ondrel::compiler::CBinarizationManager* m_manager = nullptr;
};

}  // namespace velmora_test
