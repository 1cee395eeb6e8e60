#include "graph/graph_binarization_task.h"

#include <boost/thread/thread.hpp>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "assets/closure_stamp_gatherer.h"
#include "assets/item_library_asset.h"
#include "compiler/compile.h"
#include "graph/code_file.h"
#include "results/graph_binarization.h"
#include "tasks/compilation_context.h"

namespace ondrel {
namespace compiler {

namespace {

const char kUndoMessage[] =
    "Save + Undo not supported for multithreaded compilation. Save your graph library again to "
    "solve the issue.";
const char kApplyMessage[] = "Failure while trying to apply transactions";
const char kCompileFailedMessage[] = "Compilation failed.";
const char kOutOfMemoryMessage[] = "Out of memory: the compile could not allocate what it needs.";

// Boost's id of the calling thread, printed as hexadecimal text and read
// back; 0 when that fails (for lack of memory too).
std::uint64_t CurrentThreadId() {
  try {
    std::ostringstream text;
    text << boost::this_thread::get_id();
    return std::stoull(text.str(), nullptr, 16);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

const char* UndoAfterCommitException::what() const noexcept {
  return "Tried doing undo after a commit on the MasterItemLibrary; SlaveItemLibrary must be reset";
}

CGraphBinarizationTask::CGraphBinarizationTask(CTrackedAsset* asset,
                                               const kesh::fwk::SBinarizationOptions* options,
                                               const kesh::fwk::CBinarizationStamp& stamp,
                                               kesh::fwk::IBinarizationManager* manager)
    : CBaseBinarizationTask(asset, options, stamp, manager),
      m_outOfMemoryFailure(MakeFailure(kOutOfMemoryMessage)) {}

void CGraphBinarizationTask::OnAbort() {
  CBaseBinarizationTask::OnAbort();
  __atomic_store_n(&m_compileAbort, true, __ATOMIC_RELEASE);
}

YRSmartPointer<kesh::fwk::IBinarization> CGraphBinarizationTask::MakeFailure(
    const char* message) const {
  YRSmartPointer<kesh::fwk::IBinarization> failure =
      YRSmartPointer<kesh::fwk::IBinarization>::Adopt(
          new CGraphBinarization(GetCurrentBinarizationStamp()));
  auto* graph = static_cast<CGraphBinarization*>(failure.get());
  graph->GetResultCode() = -1;
  graph->SetHasProgramDatabase(false);
  graph->GetMessageList().Report(ErrorReporter::kError, message);
  return failure;
}

void CGraphBinarizationTask::SetFailure(const char* message) {
  try {
    SetResult(MakeFailure(message).get());
  } catch (const std::bad_alloc&) {
    SetOutOfMemoryFailure();
  }
}

void CGraphBinarizationTask::SetOutOfMemoryFailure() {
  // Drops the result of the pass that ran out first: its memory goes.
  SetResult(nullptr);
  SetResult(m_outOfMemoryFailure.get());
}

void CGraphBinarizationTask::OnUIPreExecute() {
  // The stamp may have changed while the task was queued.
  static_cast<CGraphBinarization*>(m_outOfMemoryFailure.get())->GetStamp() =
      GetCurrentBinarizationStamp();
  try {
    CBaseBinarizationTask::OnUIPreExecute();
  } catch (const std::bad_alloc&) {
    m_preExecuteOutOfMemory = true;  // a context that was had goes back as usual
  }
  if (kesh::fwk::IBinarizationContext* context = GetBinarizationContext()) {
    m_assetDatabase = CItemLibraryAsset::GetAssetDatabase(context->GetMaster());
  }
}

void CGraphBinarizationTask::OnExecute() {
  kesh::fwk::CTimedStep step(GetEventSink(), kesh::fwk::EBinarizationStep::eCompile);
  RunCompile();
  if (!step.IsReported()) return;
  const kesh::fwk::IBinarization* result = GetResult();
  step.Report(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(GetItem()),
              IsAborted()                              ? "aborted"
              : IsResultOfOtherCompile()               ? "compiled by another process"
              : result != nullptr && result->IsValid() ? "valid"
                                                       : "failed");
}

void CGraphBinarizationTask::RunCompile() {
  if (m_preExecuteOutOfMemory) {
    SetOutOfMemoryFailure();
    return;
  }
  // Another process that compiles the same result meanwhile serves it.
  if (TakeResultOfOtherCompile() || IsAborted()) return;
  auto* context = dynamic_cast<CGraphBinarizationContext*>(GetBinarizationContext());
  if (context == nullptr) {  // no graph context could be had for the library
    SetFailure(kApplyMessage);
    return;
  }
  try {
    if (ServeFromRemote()) {
      // The save of the value makes its explanation record from these,
      // while they still describe the library, instead of on the UI thread.
      GatherStampInputs(*context);
      return;
    }
    ondrel::datamodel::SlaveItemLibraryAccessor& slave = context->GetSlave();
    ondrel::datamodel::MasterItemLibraryAccessor& master = context->GetMaster();
    if (context->IsResyncPending()) {
      // The resync reaches the master's published state, which may be later
      // than the version the factory recorded: changes pending from that
      // version are in it, and the context's version follows the slave, or
      // the next task using the context would fetch them once more.
      slave.Resync();
      context->SetResyncPending(false);
      context->SetPendingChanges(nullptr);
      context->SetVersion(kesh::fwk::CDBVersionNumber(true, 0, slave.GetSyncVersion()));
    }
    for (;;) {
      if (slave.GetSyncVersion() >= master.GetSyncVersion()) {
        bool outOfSync = false;
        try {
          if (ondrel::datamodel::ChangeSet* changes = context->GetPendingChanges()) {
            if (!slave.ApplyChanges(changes)) throw UndoAfterCommitException();
            context->SetPendingChanges(nullptr);
          }
          CompileGraph(*context);
        } catch (const UndoAfterCommitException&) {
          // The change set stays unusable: drop it and start the context's
          // next compile from the master's state, so that one failure does
          // not fail every later task that gets this context.
          context->SetPendingChanges(nullptr);
          context->SetResyncPending(true);
          SetFailure(kUndoMessage);
          return;
        } catch (const ondrel::datamodel::SlaveItemLibraryAccessor::OutOfSynchException&) {
          outOfSync = true;
        }
        if (!outOfSync && slave.GetSyncVersion() >= master.GetSyncVersion()) {
          GatherStampInputs(*context);
          return;
        }
      }
      // The master moved on during the pass: drop its result and start again
      // from the master's published state. The context's version follows the
      // slave, so that the next task using the context does not fetch changes
      // the slave already holds.
      SetResult(nullptr);
      slave.Resync();
      context->SetPendingChanges(nullptr);
      context->SetVersion(kesh::fwk::CDBVersionNumber(true, 0, slave.GetSyncVersion()));
    }
  } catch (const std::bad_alloc&) {
    // The slave may hold part of a change set: the context's next compile
    // starts from the master's state.
    context->SetPendingChanges(nullptr);
    context->SetResyncPending(true);
    SetOutOfMemoryFailure();
  } catch (...) {
    SetFailure(kApplyMessage);
  }
}

void CGraphBinarizationTask::CompileGraph(CGraphBinarizationContext& context) {
  if (IsAborted()) return;
  // Plain options compile with the graph defaults for their platform.
  kesh::fwk::SOndrelCompilerOptions defaults;
  const auto* options =
      dynamic_cast<const kesh::fwk::SOndrelCompilerOptions*>(GetBinarizationOptions());
  if (options == nullptr) {
    defaults.m_platform = GetBinarizationOptions()->m_platform;
    options = &defaults;
  }
  const TargetPlatform platform(options->m_platform, options->m_targetLanguage,
                                static_cast<int>(options->m_platformSetting), false);
  OptimizationSettings optimization(true, true);
  optimization.m_removeUnusedNodes = options->m_optimizationSetting != 0;

  YRSmartPointer<kesh::fwk::IBinarization> pass = YRSmartPointer<kesh::fwk::IBinarization>::Adopt(
      new CGraphBinarization(GetCurrentBinarizationStamp()));
  auto* result = static_cast<CGraphBinarization*>(pass.get());
  SetResult(result);

  if (!IsAborted()) {
    result->GetResultCode() = -1;
    result->SetHasProgramDatabase(false);
    result->SetTargetLanguage(options->m_targetLanguage);
    try {
      VuskUID stamp;
      std::memcpy(stamp.Bytes(), GetCurrentBinarizationStamp().m_words, 16);
      const int code = Compile(
          context.GetSlave(), ondrel::datamodel::ItemID(GetItem()), GetName(), stamp, platform,
          optimization, result->GetCodeStorage(),
          options->m_generateProgramDatabase ? &result->GetProgramDatabaseContent() : nullptr,
          &m_compileAbort, &result->GetMessageList());
      result->GetResultCode() = code;
      if (code == 0) {
        result->SetHasProgramDatabase(options->m_generateProgramDatabase);
      } else {
        result->GetMessageList().Report(ErrorReporter::kError, kCompileFailedMessage);
      }
    } catch (const std::bad_alloc&) {
      throw;  // the run fails with the out-of-memory failure
    } catch (...) {
      result->GetResultCode() = -1;
    }
  }
  if (!IsAborted() && result->GetResultCode() == 0) {
    try {
      WriteCodeFile(*result->GetBlock());
    } catch (const std::bad_alloc&) {
      // The code file is a by-product: without memory for its path it is skipped.
    }
  }
  result->SetWorkerThreadID(CurrentThreadId());
  result->SetTimeToCompile(0.0f);
}

void CGraphBinarizationTask::GatherStampInputs(CGraphBinarizationContext& context) {
  if (IsAborted() || GetResult() == nullptr || !GetResult()->IsValid()) return;
  try {
    kesh::fwk::SCompiledStampInputs gathered;
    const std::shared_ptr<const ondrel::datamodel::LibrarySnapshot> snapshot =
        context.GetSlave().GetSnapshot();
    if (snapshot != nullptr && context.GetStampGatherer().Collect(
                                   snapshot, GetItem(), m_assetDatabase, gathered.m_inputs)) {
      gathered.m_syncVersion = snapshot->GetVersion();
      SetCompiledStampInputs(std::move(gathered));
    }
  } catch (const std::bad_alloc&) {
    // Only the explanation record goes without; the save gathers them itself.
  }
}

void CGraphBinarizationTask::WriteCodeFile(const kesh::fwk::IBinarizedBlock& block) const {
  char name[VuskUID::kTextLength + 1];
  GetName().GetStr(name);
  // No format parser joins the name: on worker threads it races on the
  // standard library's lazily filled character-narrowing table.
  compiler::WriteCodeFile(DefaultFileSystem(), std::string(name) + ".bin", block);
}

}  // namespace compiler
}  // namespace ondrel
