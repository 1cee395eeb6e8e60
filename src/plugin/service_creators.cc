#include "plugin/service_creators.h"

#include <new>

#include "threadpool/thread_pool.h"

namespace ondrel {
namespace compiler {

kesh::IBase* CreateThreadPool() {
  try {
    return new CThreadPool();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace compiler
}  // namespace ondrel
