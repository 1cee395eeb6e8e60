#pragma once

// A host for the in-process benchmarks: the plug-in's services in process
// (support/in_process_host.h), one master library, and the handles a
// benchmark asks for. The benchmark's thread is the UI thread: the pool's
// UI steps run only while it pumps the loop. Not thread-safe; one per program
// at a time (the host system is a process-wide singleton).

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/item_id.h"
#include "datamodel/library_file.h"
#include "datamodel/master_library.h"
#include "framework/binarization_handle.h"
#include "framework/binarization_options.h"
#include "framework/thread_pool.h"
#include "support/in_process_host.h"
#include "threadpool/thread_pool.h"
#include "tracking/binarization_manager.h"

namespace velmorabench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class CBenchHost {
 public:
  // Starts the services with `workers` pool threads; cacheRoot null leaves
  // the disk cache off.
  explicit CBenchHost(unsigned int workers, const char* cacheRoot = nullptr) : m_host(workers) {
    if (cacheRoot != nullptr) m_host.Manager().SetCacheFolders(cacheRoot, {});
    m_library = ondrel::datamodel::CMasterItemLibrary::Create("velmora.bench");
    m_accessor = ondrel::datamodel::MasterItemLibraryAccessor(m_library);
  }

  ~CBenchHost() {
    m_handles.clear();
    PumpUntilIdle();
    m_library.reset();
  }

  CBenchHost(const CBenchHost&) = delete;
  CBenchHost& operator=(const CBenchHost&) = delete;

  // Replaces the (still unused) library with the one in a library file.
  void LoadLibraryFile(const std::string& path) {
    m_library = ondrel::datamodel::LibraryFile::Load(path);
    m_accessor = ondrel::datamodel::MasterItemLibraryAccessor(m_library);
  }

  // A handle that the host keeps until DropHandles.
  kesh::fwk::IBinarizationHandle* Handle(const std::string& uid) {
    const ondrel::datamodel::ItemData* item = m_library->FindCurrentItem(uid);
    if (item == nullptr) throw std::runtime_error("no item " + uid);
    kesh::fwk::IBinarizationHandle* handle =
        m_host.Manager().CreateHandle(ondrel::datamodel::ItemID::Of(*item), m_accessor, &m_options,
                                      kesh::fwk::CBinarizationStamp());
    if (handle == nullptr) throw std::runtime_error("no handle for " + uid);
    m_handles.emplace_back(handle);
    return handle;
  }
  void DropHandles() {
    m_handles.clear();
    PumpUntilIdle();
  }

  // Runs the UI loop until done() holds (30 s at most); throws, naming
  // what, when it does not.
  void Pump(const std::function<bool()>& done, const std::string& what) {
    const velmora_test::CWaitOutcome outcome = m_host.Pump(done, what, 30.0);
    if (!outcome) throw std::runtime_error(outcome.Failure());
  }
  void PumpUntilIdle() {
    Pump([this] { return m_host.IsIdle(); }, "the pool to go idle");
  }
  // Until every handle given is up to date.
  void PumpUntilUpToDate(const std::vector<kesh::fwk::IBinarizationHandle*>& handles) {
    std::size_t next = 0;  // handles before it are known to be up to date
    Pump(
        [&] {
          while (next < handles.size() && handles[next]->GetBinarizationStatus() ==
                                              kesh::fwk::EBinarizationStatus::eUpToDate) {
            ++next;
          }
          return next == handles.size();
        },
        "every handle to be up to date");
  }

  ondrel::datamodel::CMasterItemLibrary& Library() { return *m_library; }
  ondrel::datamodel::MasterItemLibraryAccessor& Accessor() { return m_accessor; }
  ondrel::compiler::CBinarizationManager& Manager() { return m_host.Manager(); }
  ondrel::compiler::CThreadPool& Pool() { return m_host.Pool(); }
  const kesh::fwk::SOndrelCompilerOptions& Options() const { return m_options; }

 private:
  velmora_test::CInProcessHost m_host;
  std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> m_library;
  ondrel::datamodel::MasterItemLibraryAccessor m_accessor;
  kesh::fwk::SOndrelCompilerOptions m_options;
  std::vector<std::unique_ptr<kesh::fwk::IBinarizationHandle>> m_handles;
};

}  // namespace velmorabench
