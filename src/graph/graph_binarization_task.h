#pragma once

// CGraphBinarizationTask: compiles one compound with the graph compiler. Its
// run, on a worker thread, brings the context's slave library up to the
// master, compiles from the slave, and compiles again while the master keeps
// changing, so that the result delivered belongs to the latest state.
//
// A failed compile still leaves a result: a CGraphBinarization with a
// negative result code and a message. No exception leaves OnExecute.

#include <exception>

#include "tasks/binarization_task.h"

namespace ondrel {
namespace compiler {

class CGraphBinarizationContext;

// Raised when the slave library cannot take the master's changes.
struct UndoAfterCommitException : std::exception {
  const char* what() const noexcept override;
};

class CGraphBinarizationTask : public CBaseBinarizationTask {
 public:
  CGraphBinarizationTask(CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
                         const kesh::fwk::CBinarizationStamp& stamp,
                         kesh::fwk::IBinarizationManager* manager);
  ~CGraphBinarizationTask() override = default;

  void OnExecute() override;
  // Also raises the flag the compiler watches, so a running compile stops.
  void OnAbort() override;

 private:
  // One compile pass from the context's slave into a new result.
  void CompileGraph(CGraphBinarizationContext& context);
  // Replaces the result by a failure carrying message at level kError.
  void SetFailure(const char* message);
  // Writes the raw compiled code into the user's private temporary folder
  // (graph/code_file.h).
  void WriteCodeFile(const kesh::fwk::IBinarizedBlock& block) const;

  // Watched by the compiler through its address; written and read with
  // atomic builtins, since OnAbort sets it from another thread.
  bool m_compileAbort = false;
};

}  // namespace compiler
}  // namespace ondrel
