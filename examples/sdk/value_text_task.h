#pragma once

// CValueTextTask: one binarization of a value item into its text form. On a
// worker thread it brings the context's slave copy up to the master, reads
// the item from the copy and leaves a CBaseBinarization whose block holds the
// text (its stream form is those bytes). A value that cannot be read gives an
// invalid result with a kError message.
//
// Made by CValueTextFactory, owned and destroyed by the tracked asset; the
// base class borrows and returns the compilation context (an
// CAsyncBinarizationContext from the factory).

#include "tasks/binarization_task.h"

namespace valuetext {

class CValueTextTask : public ondrel::compiler::CBaseBinarizationTask {
 public:
  using CBaseBinarizationTask::CBaseBinarizationTask;

  void OnExecute() override;

 private:
  // Makes the result invalid and records text as its error.
  void Fail(const char* text);
};

}  // namespace valuetext
