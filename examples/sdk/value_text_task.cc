/*
 * Runs one value item's compile: it stores an empty result, reads the item from a slave copy that
 * has caught up with the master, and puts the formatted text into the result's block. The status
 * is 0 on success and -1 with a message on failure.
 */
#include "value_text_task.h"

#include <cstring>
#include <exception>
#include <string>

#include "compiler/error_reporter.h"
#include "datamodel/accessors.h"
#include "host/yr_smart_pointer.h"
#include "results/base_binarization.h"
#include "results/binarization_messages.h"
#include "results/binarized_block.h"
#include "tasks/compilation_context.h"
#include "value_text_format.h"

namespace valuetext {

using ondrel::compiler::CAsyncBinarizationContext;
using ondrel::compiler::CBaseBinarization;

void CValueTextTask::OnExecute() {
  auto result = YRSmartPointer<kesh::fwk::IBinarization>::Adopt(
      new CBaseBinarization(GetCurrentBinarizationStamp()));
  // Stored before the first possible Fail, so that a result is already in place when a failure is
  // recorded.
  SetResult(result.get());

  auto* context = dynamic_cast<CAsyncBinarizationContext*>(GetBinarizationContext());
  // Covers both a missing context and one of another class.
  if (context == nullptr) return Fail("No compilation context for the value item.");
  try {
    // Read from a copy that is in step with the master: resynchronise until
    // no edit was published between the copy and the check.
    std::string text;
    for (bool inStep = false; !inStep;) {
      // Checked on every round, so steady edits to the master cannot hold an aborted task in the
      // loop. Aborting leaves without a status or message from here.
      if (IsAborted()) return;
      ondrel::datamodel::SlaveItemLibraryAccessor& slave = context->GetSlave();
      slave.Resync();
      const ondrel::datamodel::ItemData* item = nullptr;
      try {
        item = slave.FindItemChecked(GetItem());
      } catch (const ondrel::datamodel::SlaveItemLibraryAccessor::OutOfSynchException&) {
        continue;  // the master published meanwhile
      }
      // Compared after the look-up: if the slave synced to version 7 and the master is now at 8,
      // this round is dropped. A missing item is therefore reported only from a copy that is in
      // step.
      inStep = slave.GetSyncVersion() >= context->GetMaster().GetSyncVersion();
      if (!inStep) continue;
      if (item == nullptr) return Fail("The value item does not exist.");
      text = FormatValue(item->m_value);
    }
    // The block gets the bare characters without a terminating zero: "bool true" is 9 bytes.
    char* bytes = new char[text.size()];
    std::memcpy(bytes, text.data(), text.size());
    GetBaseBinarizationBlock()->SetBlockContent(bytes, text.size());
    *GetBaseBinarizationResult() = 0;
  } catch (const std::exception&) {
    Fail("Failure while reading the value item.");
  }
}

void CValueTextTask::Fail(const char* text) {
  *GetBaseBinarizationResult() = -1;
  GetBaseBinarizationMessages()->Report(ondrel::compiler::ErrorReporter::kError, text);
}

}  // namespace valuetext
