#include "velmora/plugin_host.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "framework/miss_reason.h"
#include "host/system.h"
#include "velmora/command_error.h"
#include "velmora/host_log.h"
#include "velmora/interrupt.h"

namespace velmora {
namespace {

constexpr const char* kMessagesVariable = "VELMORA_ENABLE_GRAPH_EDITING";
// How long shut-down waits for aborted work to settle before the pool's
// shut-down, which waits up to kShutdownSeconds more for compiles still
// running.
constexpr double kDrainSeconds = 1.0;
constexpr double kShutdownSeconds = 3.0;

template <class Interface>
Interface* LookUpService(const char* name) {
  kesh::IBase* service = keshGetSystem()->GetService(name);
  auto* typed = dynamic_cast<Interface*>(service);
  if (typed == nullptr) {
    throw CInputError(std::string("the plug-in offers no \"") + name + "\" service");
  }
  return typed;
}

}  // namespace

CPluginHost::CPluginHost(const SHostSettings& settings) {
  // Message lists record messages only while this variable exists; it is
  // set before the plug-in is loaded and any worker thread runs.
  if (settings.m_noMessages) {
    unsetenv(kMessagesVariable);
  } else {
    setenv(kMessagesVariable, "1", 1);
  }
  const std::string path = settings.ResolvePluginPath();
  // RTLD_NODELETE: worker threads that the pool has told to stop may still
  // be leaving the plug-in's code when the pool is gone, so the code stays
  // mapped after dlclose.
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_library == nullptr) {
    const char* why = dlerror();
    throw CInputError("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<bool (*)()>(dlsym(m_library, "zebPluginRegister"));
  if (entry == nullptr) {
    dlclose(m_library);
    throw CInputError(path + " has no zebPluginRegister entry");
  }
  try {
    for (const std::string& module : settings.m_modules) {
      auto loaded = std::make_unique<CModuleLibrary>(module);
      for (const auto& earlier : m_modules) {
        if (earlier->IsSameLibrary(*loaded)) {
          throw CInputError("the module " + module + " is given twice (also as " +
                            earlier->GetPath() + ")");
        }
      }
      m_modules.push_back(std::move(loaded));
    }
  } catch (...) {
    CloseModules();
    dlclose(m_library);
    throw;
  }
  kesh::keshInitializeSystem();
  kesh::threading::RegisterUINotificationService();
  m_loop = kesh::threading::GetUIEventLoop();
  if (m_loop == nullptr || !entry()) {
    kesh::keshShutdownSystem();
    CloseModules();
    dlclose(m_library);
    throw CInputError("the plug-in " + path + " did not register its services");
  }
}

CPluginHost::~CPluginHost() {
  if (m_pool != nullptr) {
    try {
      // After an interrupt (or an error) the handles are gone but their
      // aborted tasks still complete; without this their tracked assets
      // would never end.
      m_loop->RunUntil([this] { return m_pool->IsIdle(); }, kDrainSeconds);
    } catch (...) {
      // A call back that failed: the shut-down below finishes the work.
    }
    // Before the system destroys the manager: a completion delivered after
    // it would reach a manager that is gone. What is not done by then is
    // never delivered.
    m_pool->Shutdown(kShutdownSeconds);
  }
  if (m_manager != nullptr) {
    for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) (*it)->Unregister(*m_manager);
  }
  // The manager destroys what factories the modules left: their code stays
  // loaded until it is gone.
  kesh::keshShutdownSystem();
  CloseModules();
  dlclose(m_library);
}

void CPluginHost::CloseModules() {
  while (!m_modules.empty()) m_modules.pop_back();
}

kesh::fwk::IThreadPool& CPluginHost::StartPool(unsigned int threads) {
  if (m_pool == nullptr) {
    m_pool = LookUpService<kesh::fwk::IThreadPool>("ThreadPool");
    m_pool->Initialize(threads);
    // The pool starts its workers in its first UI step: run it now (nothing
    // is queued yet), to see how many it could start.
    m_pool->ProcessUIWork(0.0);
    const unsigned int started = m_pool->GetWorkerCount();
    const unsigned int wanted = threads == 0 ? 1 : threads;
    if (started == 0) {
      throw CInputError(std::string("cannot start any worker thread (") +
                        std::strerror(m_pool->GetWorkerStartError()) + ")");
    }
    Log().info("{} worker thread{}", started, started == 1 ? "" : "s");
    if (started < wanted) {
      Log().warn("started {} of {} worker threads ({}); going on with {}", started, wanted,
                 std::strerror(m_pool->GetWorkerStartError()), started);
    }
  }
  return *m_pool;
}

kesh::fwk::IBinarizationManager& CPluginHost::GetManager() {
  if (m_manager == nullptr) {
    m_manager = LookUpService<kesh::fwk::IBinarizationManager>("BinarizationManager");
    for (const auto& module : m_modules) module->Register(*m_manager);
    auto debugEvents = std::make_unique<CRunEvents>(std::string());
    if (debugEvents->IsWanted()) {
      m_debugEvents = std::move(debugEvents);
      SetEventSink(m_debugEvents.get());
    }
  }
  return *m_manager;
}

void CPluginHost::SetEventSink(kesh::fwk::IBinarizationEventSink* sink) {
  auto* source = dynamic_cast<kesh::fwk::IBinarizationEventSource*>(&GetManager());
  if (source != nullptr) source->SetEventSink(sink);
}

void CPluginHost::SetExplainMisses(bool explain) {
  auto* source = dynamic_cast<kesh::fwk::IMissReasonSwitch*>(&GetManager());
  if (source != nullptr) source->SetExplainMisses(explain);
}

kesh::fwk::IBinaryCacheAdmin& CPluginHost::GetCacheAdmin() {
  auto* admin = dynamic_cast<kesh::fwk::IBinaryCacheAdmin*>(&GetManager());
  if (admin == nullptr) throw CInputError("the plug-in's manager cannot manage its cache folder");
  return *admin;
}

}  // namespace velmora

namespace velmora {

bool CPluginHost::PumpUntil(const std::function<bool()>& done, const std::function<void()>& tick) {
  for (;;) {
    if (m_loop->RunUntil([&] { return IsInterrupted() || done(); }, 0.1)) {
      if (done()) return true;
      if (IsInterrupted()) return false;
    }
    if (tick) tick();
  }
}

bool CPluginHost::PumpUntilCacheUpkeepDone() {
  kesh::fwk::IBinaryCacheAdmin& admin = GetCacheAdmin();
  // Each wait is no longer than the loop's own between looks at what it
  // waits for, so UI work queued meanwhile runs no later than there.
  const double waitSeconds =
      std::chrono::duration<double>(kesh::threading::CUIEventLoop::kRecheckInterval).count();
  for (;;) {
    m_loop->RunPending();
    if (admin.WaitForCacheUpkeep(waitSeconds)) return true;
    if (IsInterrupted()) return false;
  }
}

}  // namespace velmora
