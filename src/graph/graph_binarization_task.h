#pragma once

// CGraphBinarizationTask: compiles one compound with the graph compiler. Its
// run, on a worker thread, takes the result from the remote cache tier when
// that has it; otherwise it brings the context's slave library up to the
// master, compiles from the slave, and compiles again while the master keeps
// changing, so that the result delivered belongs to the latest state.
//
// A failed compile still leaves a result: a CGraphBinarization with a
// negative result code and a message. No exception leaves OnExecute, and
// none for lack of memory leaves OnUIPreExecute: a compile that runs out of
// memory fails with a message too, its failure made with the task, before
// anything of the compile can run out.

#include <exception>

#include "host/yr_smart_pointer.h"
#include "tasks/binarization_task.h"

namespace mox4 {
class AssetDatabase;
}  // namespace mox4

namespace ondrel {
namespace compiler {

class CGraphBinarizationContext;

// Raised when the slave library cannot take the master's changes.
struct UndoAfterCommitException : std::exception {
  const char* what() const noexcept override;
};

class CGraphBinarizationTask : public CBaseBinarizationTask {
 public:
  // Throws std::bad_alloc when not even the task's out-of-memory failure
  // can be made.
  CGraphBinarizationTask(CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
                         const kesh::fwk::CBinarizationStamp& stamp,
                         kesh::fwk::IBinarizationManager* manager);
  ~CGraphBinarizationTask() override = default;

  // Borrows the context as any task does; a context that cannot be had for
  // lack of memory fails the run.
  void OnUIPreExecute() override;
  // Compiles (RunCompile), reporting the compile to the manager's event sink.
  void OnExecute() override;
  // Also raises the flag the compiler watches, so a running compile stops.
  void OnAbort() override;

 private:
  // Brings the context's slave up to date and compiles, again while the
  // master moves on meanwhile.
  void RunCompile();
  // One compile pass from the context's slave into a new result.
  void CompileGraph(CGraphBinarizationContext& context);
  // Gathers what the stamp of the valid result just compiled hashes, from
  // the slave that it was compiled from; none when memory runs short.
  void GatherStampInputs(CGraphBinarizationContext& context);
  // A failed result for the task's stamp, carrying message at level kError.
  YRSmartPointer<kesh::fwk::IBinarization> MakeFailure(const char* message) const;
  // Replaces the result by a failure carrying message at level kError, or
  // by the out-of-memory failure when there is no memory for it.
  void SetFailure(const char* message);
  void SetOutOfMemoryFailure();
  // Writes the raw compiled code into the user's private temporary folder
  // (graph/code_file.h).
  void WriteCodeFile(const kesh::fwk::IBinarizedBlock& block) const;

  // Watched by the compiler through its address; written and read with
  // atomic builtins, since OnAbort sets it from another thread.
  bool m_compileAbort = false;
  // Made with the task (OnUIPreExecute gives it the task's final stamp),
  // delivered when the run finds no memory.
  YRSmartPointer<kesh::fwk::IBinarization> m_outOfMemoryFailure;
  bool m_preExecuteOutOfMemory = false;  // OnUIPreExecute ran out of memory
  // The master library's asset database, taken on the UI thread; read on
  // the worker for the content digests of the stamp's items.
  mox4::AssetDatabase* m_assetDatabase = nullptr;
};

}  // namespace compiler
}  // namespace ondrel
