/*
 * Runs a compile from library item to stored bytes. Compile pins one library snapshot, finds the
 * root in it and hands a lookup over that snapshot to CompileGraph, which checks the graph,
 * generates code into a local vector and copies it to the storage only after generation has
 * succeeded. The abort flag is polled within both passes and between them, and decides which
 * failure code is returned.
 */
#include "compiler/compile.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "compiler/code_generator.h"
#include "datamodel/library_snapshot.h"

namespace ondrel {
namespace compiler {

namespace {

// Drops every message, for callers that pass no reporter.
class CSilentReporter : public ErrorReporter {
 public:
  using ErrorReporter::Report;
  // Declaring this overload hides the std::string one, which the using-declaration brings back;
  // that one forwards here.
  void Report(ELevel, const char*) override {}
};

// Set by tests only, while no compile runs.
std::function<void()>& CompileHook() {
  static std::function<void()> hook;
  return hook;
}

bool Aborted(const bool* abort) {
  return abort != nullptr && __atomic_load_n(abort, __ATOMIC_ACQUIRE);
}

}  // namespace

int CompileGraph(const ItemLookup& lookup, const std::string& libraryId,
                 const datamodel::ItemData& root, const TargetPlatform& platform,
                 const OptimizationSettings& settings, backend::DataStorage& storage,
                 backend::vmbackend::VMProgramDatabase* database, const bool* abort,
                 ErrorReporter& reporter) {
  // Clearing up front means that a return before the final copy leaves the storage empty.
  storage.Clear();
  if (database != nullptr) *database = backend::vmbackend::VMProgramDatabase();
  if (platform.GetLanguage() != TargetLanguage::kVM) {
    reporter.Report(
        ErrorReporter::kError,
        "target language " + std::to_string(platform.GetLanguage()) + " is not supported");
    return kCompileFailed;
  }

  SCheckedProgram program;
  CGraphChecker checker(lookup, reporter, abort);
  if (!checker.Check(root, program)) return checker.IsAborted() ? kCompileAborted : kCompileFailed;
  if (Aborted(abort)) return kCompileAborted;

  std::vector<unsigned char> code;
  CCodeGenerator generator(libraryId, settings, database, reporter, abort);
  if (!generator.Generate(program, code)) {
    // Generation fills the database as it goes, so a run that stops halfway has entries to drop.
    if (database != nullptr) *database = backend::vmbackend::VMProgramDatabase();
    return Aborted(abort) ? kCompileAborted : kCompileFailed;
  }
  // The storage was emptied above, so this chunk starts at offset 0 and holds the whole program.
  char* chunk = storage.AllocateChunk(code.size(), 4, 0);
  std::memcpy(chunk, code.data(), code.size());
  return 0;
}

void SetCompileHookForTesting(std::function<void()> hook) { CompileHook() = std::move(hook); }

int Compile(const datamodel::ItemLibraryAccessor& library, datamodel::ItemID item,
            const VuskUID& /*name*/, const VuskUID& /*stamp*/, const TargetPlatform& platform,
            const OptimizationSettings& settings, backend::DataStorage& storage,
            backend::vmbackend::VMProgramDatabase* database, bool* abort, ErrorReporter* reporter) {
  CSilentReporter silent;
  ErrorReporter& out = reporter != nullptr ? *reporter : silent;
  // The checked program keeps raw pointers to items, so this shared pointer must live until
  // CompileGraph returns. It also makes the root and its callees come from one state of the
  // library.
  const std::shared_ptr<const datamodel::LibrarySnapshot> snapshot = library.GetSnapshot();
  if (snapshot == nullptr) {
    storage.Clear();
    out.Report(ErrorReporter::kError, "the item library is not valid");
    return kCompileFailed;
  }
  if (CompileHook()) CompileHook()();
  const datamodel::ItemData* root = snapshot->FindItem(item);
  if (root == nullptr) {
    storage.Clear();
    out.Report(ErrorReporter::kError, "item '" + datamodel::ItemIDUnlock::GetItemIDUID(item) +
                                          "' is not in library '" + snapshot->GetLibraryId() + "'");
    return kCompileFailed;
  }
  const ItemLookup lookup = [&snapshot](const std::string& uid) {
    return snapshot->FindItemByUID(uid);
  };
  return CompileGraph(lookup, snapshot->GetLibraryId(), *root, platform, settings, storage,
                      database, abort, out);
}

}  // namespace compiler
}  // namespace ondrel
