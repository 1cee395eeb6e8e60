#pragma once

// CCompileClaimStep: a compile task's claim step (framework/compile_claim_step.h)
// over the manager's claims and its cache folder. On the worker it claims the
// result's cache name; while another process holds the claim, it waits for
// that process's result and reads it from the cache folder, checked like
// any cache file. A claim got after the cache was looked up may come after
// another process stored the result and let its claim go: that result is
// looked for once more before anything is compiled.
//
// Made on the UI thread, used once on the worker, destroyed on the UI thread
// once the task has delivered (or on the worker, once it has stored a
// remote value's file): its claim goes once the result's file is written
// (the save is queued by then), so that a waiter finds the file. The claims are shared
// with the manager, which may drop them (new cache folders) before the task
// goes; the factory and the file system outlive every task.

#include <memory>
#include <string>

#include "filesystem/file_system.h"
#include "framework/binarization_factory.h"
#include "framework/compile_claim_step.h"
#include "framework/compile_claims.h"
#include "tracking/cache_file_writer.h"

namespace ondrel {
namespace compiler {

class CCompileClaimStep final : public kesh::fwk::ICompileClaimStep {
 public:
  // writer: of the cache folder, which holds a claim back until the
  // name's queued save is written.
  CCompileClaimStep(std::shared_ptr<kesh::fwk::ICompileClaims> claims, IFileSystem& fileSystem,
                    std::string cacheFolder, kesh::fwk::IBinarizationFactory& factory,
                    std::string name, const kesh::fwk::CBinarizationStamp& stamp,
                    std::shared_ptr<CCacheFileWriter> writer);
  ~CCompileClaimStep() override;
  CCompileClaimStep(const CCompileClaimStep&) = delete;
  CCompileClaimStep& operator=(const CCompileClaimStep&) = delete;

  YRSmartPointer<kesh::fwk::IBinarization> ClaimOrWait(
      const kesh::fwk::CClaimAbort& abort) override;

 private:
  // The cache folder's file of the name, when it serves.
  YRSmartPointer<kesh::fwk::IBinarization> LoadStored();

  const std::shared_ptr<kesh::fwk::ICompileClaims> m_claims;
  IFileSystem& m_fileSystem;
  const std::string m_cacheFolder;
  kesh::fwk::IBinarizationFactory& m_factory;
  const std::string m_name;
  const kesh::fwk::CBinarizationStamp m_stamp;
  const std::shared_ptr<CCacheFileWriter> m_writer;
  std::unique_ptr<kesh::fwk::ICompileClaim> m_claim;  // while this process compiles the name
};

}  // namespace compiler
}  // namespace ondrel
