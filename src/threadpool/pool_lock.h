#pragma once

// The pool lock's type, shared by the pool and its workers.

#include "locking/annotated_mutex.h"
#include "threadpool/spin_then_block_mutex.h"

namespace ondrel {
namespace compiler {

using CPoolMutex = CAnnotatedMutex<CSpinThenBlockMutex>;
using CPoolLock = CAnnotatedLock<CSpinThenBlockMutex>;
using CPoolUnlock = CAnnotatedUnlock<CSpinThenBlockMutex>;

}  // namespace compiler
}  // namespace ondrel
