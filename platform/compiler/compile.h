#pragma once

// The graph compiler's entry points.
//
// Compile reads the compound `item` from `library` (normally a slave copy
// that a worker thread owns), checks it and every compound it instances,
// and on success replaces the content of `storage` with VM code (format:
// compiler/bytecode.h; run it with compiler/vm.h) and, when `database` is
// not null, fills the program database (compiler/vm_program_database.h).
// Every problem is reported through `reporter` with a level and a text that
// names the compound and the node; kError marks failures. Returns 0 on
// success and a negative number on failure, so that a result carrying it
// reads as not valid:
//   kCompileFailed   the graph has errors (reported at kError)
//   kCompileAborted  `*abort` turned true (nothing reported)
// On failure `storage` and `database` are left empty.
//
// Abort: `abort` may be null. Another thread may set `*abort` to true while
// Compile runs; it must write it with __atomic_store_n(abort, true,
// __ATOMIC_RELEASE), and Compile reads it with __atomic_load_n(abort,
// __ATOMIC_ACQUIRE) between its steps (each node of each pass). The flag only
// ever goes from false to true.
//
// Threads: Compile may run on any thread and on several threads at once for
// different storages, databases and reporters; the library snapshot it
// reads is immutable. It does not throw for bad graphs; it lets the standard
// allocation exceptions pass.

#include <functional>
#include <string>

#include "compiler/compiler_export.h"
#include "compiler/data_storage.h"
#include "compiler/error_reporter.h"
#include "compiler/graph_checker.h"
#include "compiler/target_platform.h"
#include "compiler/vm_program_database.h"
#include "datamodel/accessors.h"
#include "datamodel/item_id.h"
#include "identifiers/vusk_uid.h"

namespace ondrel {
namespace compiler {

constexpr int kCompileFailed = -1;
constexpr int kCompileAborted = -2;

// `name` and `stamp` identify the item and the version it is compiled for;
// the VM back end's code does not depend on them.
VELMORA_COMPILER_API int Compile(const datamodel::ItemLibraryAccessor& library,
                                 datamodel::ItemID item, const VuskUID& name, const VuskUID& stamp,
                                 const TargetPlatform& platform,
                                 const OptimizationSettings& settings,
                                 backend::DataStorage& storage,
                                 backend::vmbackend::VMProgramDatabase* database, bool* abort,
                                 ErrorReporter* reporter);

// Test seam: when set, Compile calls hook on its own thread after it has
// taken the library's snapshot and before it checks the graph, so that a
// test can edit the master library or abort in the middle of a compile.
// Set and clear it only while no compile runs; an empty function clears it.
VELMORA_COMPILER_API void SetCompileHookForTesting(std::function<void()> hook);

// The same over any lookup of items, for callers without a library:
// `root` is the compound to compile and `libraryId` names its library in the
// program database. `reporter` must not be null here.
VELMORA_COMPILER_API int CompileGraph(const ItemLookup& lookup, const std::string& libraryId,
                                      const datamodel::ItemData& root,
                                      const TargetPlatform& platform,
                                      const OptimizationSettings& settings,
                                      backend::DataStorage& storage,
                                      backend::vmbackend::VMProgramDatabase* database,
                                      const bool* abort, ErrorReporter& reporter);

}  // namespace compiler
}  // namespace ondrel
