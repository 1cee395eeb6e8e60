#include "plugin/service_creators.h"

#include <new>

#include "threadpool/thread_pool.h"
#include "tracking/binarization_manager.h"

namespace ondrel {
namespace compiler {

kesh::IBase* CreateBinarizationManager() {
  try {
    return new CBinarizationManager();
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
