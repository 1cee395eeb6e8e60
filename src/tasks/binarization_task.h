#pragma once

// CBaseBinarizationTask: one compile of one item, for one stamp and one set
// of options, run by the thread pool. It borrows a compilation context from
// the manager in its step before execution and gives it back in its step
// after execution; its own OnExecute does nothing (kinds of binarization
// derive from it). The tracked asset is only a key to it: what the task
// copies from the asset comes through the manager's interface.
//
// Owned by the tracked asset that queued it, which may change its options
// and stamp while it is queued and destroys it when the pool reports it
// completed. Between the two UI steps only the worker touches it, except the
// abort flag, which OnAbort may set from another thread.
//
// Its step before execution also gets the manager's claim step for its
// result (framework/compile_claim_step.h), which the task holds until it
// goes: so a claim on the result's cache name is let go only once the
// result has been delivered and saved, or the compile failed or was aborted.
// A result the remote tier served is stored by the worker, which lets the
// claim go once the file is written.

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "datamodel/item_id.h"
#include "framework/binarization.h"
#include "framework/binarization_events.h"
#include "framework/binarization_factory.h"
#include "framework/binarization_manager.h"
#include "framework/binarization_options.h"
#include "framework/compile_claim_step.h"
#include "framework/export.h"
#include "framework/remote_lookup.h"
#include "framework/stamp_inputs.h"
#include "framework/thread_pool.h"
#include "host/yr_smart_pointer.h"
#include "identifiers/vusk_uid.h"

namespace ondrel {
namespace compiler {

class CTrackedAsset;
class CBinarizedBlock;
class CBinarizationMessages;

class VELMORA_EXPORT CBaseBinarizationTask : public kesh::fwk::IThreadPoolTask {
 public:
  CBaseBinarizationTask(CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
                        const kesh::fwk::CBinarizationStamp& stamp,
                        kesh::fwk::IBinarizationManager* manager);
  ~CBaseBinarizationTask() override;

  CBaseBinarizationTask(const CBaseBinarizationTask&) = delete;
  CBaseBinarizationTask& operator=(const CBaseBinarizationTask&) = delete;

  // Borrows a context and copies from the tracked asset all the worker needs,
  // with the remote tier's look-up for the task when there is a remote tier.
  void OnUIPreExecute() override;
  void OnExecute() override {}
  // Gives the context back; the result stays for the tracked asset.
  void OnUIPostExecute() override;
  void OnAbort() override;

  const kesh::fwk::SBinarizationOptions* GetBinarizationOptions() const { return m_options; }
  // Replaces the options by a clone of options.
  void SetCompilerOptions(const kesh::fwk::SBinarizationOptions* options);
  const kesh::fwk::CBinarizationStamp& GetCurrentBinarizationStamp() const { return m_stamp; }
  void ResetCurrentBinarizationStamp(const kesh::fwk::CBinarizationStamp& stamp) {
    m_stamp = stamp;
  }
  // The last pass's result; no reference is added.
  kesh::fwk::IBinarization* GetResult() { return m_result.get(); }
  // Whether the result is another process's compile, served by the claim step.
  bool IsResultOfOtherCompile() const { return m_resultOfOtherCompile; }
  // Whether the result came from the remote tier rather than a compile.
  bool IsFromRemote() const { return m_fromRemote; }
  // The remote tier's verified bytes of that result (the whole cache file);
  // null for any other result.
  std::shared_ptr<const std::vector<unsigned char>> GetRemoteFile() const {
    return m_fromRemote ? m_remoteLookup->GetFetchedFile() : nullptr;
  }
  // Whether the worker wrote that file into the cache folder already, and
  // whether it published it anew there (its explanation record is due).
  bool IsRemoteFileStored() const { return m_remoteFileStored; }
  bool IsRemoteFilePublished() const {
    return m_remoteFileStored && m_remoteLookup->IsFetchedFilePublished();
  }
  // What the result's stamp hashes, as a kind of binarization that can say
  // gathered it on the worker with the result (empty otherwise). For the
  // save of the result, which may take the inputs out.
  kesh::fwk::SCompiledStampInputs& GetCompiledStampInputs() { return m_compiledInputs; }

 protected:
  void SetResult(kesh::fwk::IBinarization* result) { m_result = result; }
  void SetCompiledStampInputs(kesh::fwk::SCompiledStampInputs inputs) {
    m_compiledInputs = std::move(inputs);
  }
  // On the worker, before compiling: true when the remote tier serves the
  // task, whose result it then is; false when the task is to compile.
  bool ServeFromRemote();
  kesh::fwk::IBinarizationContext* GetBinarizationContext() { return m_context; }
  const ondrel::datamodel::ItemID& GetItem() const { return m_item; }
  const VuskUID& GetName() const { return m_name; }
  CTrackedAsset* GetTrackedAsset() const { return m_trackedAsset; }
  bool IsAborted() const { return m_aborted.load(std::memory_order_acquire); }
  // On the worker, before compiling: takes the result of another process
  // that holds the claim on the result's cache name, after waiting for it;
  // false when this task compiles (the claim held when one could be had),
  // and when the task was aborted meanwhile. With a remote tier it looks
  // there first, without a claim: a value found there is claimed by no one
  // (false), and ServeFromRemote serves it.
  bool TakeResultOfOtherCompile();
  // Where the manager reports steps (kesh::fwk::IBinarizationEventSource),
  // as it was in the step before execution; null for none.
  kesh::fwk::IBinarizationEventSink* GetEventSink() const { return m_eventSink; }
  // The block, messages and result code of a CBaseBinarization result; null
  // for any other kind of result.
  CBinarizedBlock* GetBaseBinarizationBlock();
  CBinarizationMessages* GetBaseBinarizationMessages();
  int* GetBaseBinarizationResult();

 private:
  kesh::fwk::IBinarizationManager* m_manager;
  CTrackedAsset* m_trackedAsset;
  ondrel::datamodel::ItemID m_item;
  VuskUID m_name;
  kesh::fwk::SBinarizationOptions* m_options;  // owned clone
  std::atomic<bool> m_aborted{false};
  kesh::fwk::IBinarizationContext* m_context = nullptr;
  YRSmartPointer<kesh::fwk::IBinarization> m_result;
  kesh::fwk::SCompiledStampInputs m_compiledInputs;
  kesh::fwk::CBinarizationStamp m_stamp;
  kesh::fwk::CDBVersionNumber m_dbVersion;
  // Made in OnUIPreExecute, used on the worker; null without claims.
  std::unique_ptr<kesh::fwk::ICompileClaimStep> m_claimStep;
  kesh::fwk::CClaimAbort m_claimAbort;  // raised by OnAbort
  bool m_resultOfOtherCompile = false;  // set on the worker
  kesh::fwk::IBinarizationEventSink* m_eventSink = nullptr;
  std::unique_ptr<kesh::fwk::IRemoteLookup> m_remoteLookup;  // null without a remote tier
  bool m_fromRemote = false;
  bool m_remoteFileStored = false;  // set on the worker
  // The remote value found before any claim; set on the worker.
  YRSmartPointer<kesh::fwk::IBinarization> m_remoteValue;
};

}  // namespace compiler
}  // namespace ondrel
