#include "threadpool/thread_naming.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

namespace ondrel {
namespace compiler {

void NameThreadForDebugger(const char* name) {
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string shortName = std::string(name).substr(0, kMaxThreadNameLength);
  // Naming is a courtesy to debuggers: a failure changes nothing else.
  (void)pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace compiler
}  // namespace ondrel
