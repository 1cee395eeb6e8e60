/*
 * Creates the two services for the host's registry, turning std::bad_alloc into a null result so
 * that it does not reach the caller.
 */
#include "plugin/service_creators.h"

#include <memory>
#include <new>

#include "graph/graph_binarization_factory.h"
#include "threadpool/thread_pool.h"
#include "tracking/binarization_manager.h"

namespace ondrel {
namespace compiler {

kesh::IBase* CreateBinarizationManager() {
  try {
    std::unique_ptr<CBinarizationManager> manager(new CBinarizationManager());
    // If the registration throws, the unique_ptr still frees the manager.
    RegisterOndrelBinarizationFactory(*manager);
    return manager.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

kesh::IBase* CreateThreadPool() {
  try {
    return new CThreadPool();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace compiler
}  // namespace ondrel
