#pragma once

// CRemoteLookup: the remote tier's look-up for one compile task: the value
// under the task's cache name, verified like a cache file before it serves
// (tracking/cache_file_decode.h); a damaged one is counted and overwritten
// by the upload after the compile. On a miss it claims the name against
// other processes (remote/redis_compile_claims.h) or waits for the result
// of the process that holds the claim. Made by the manager on the UI thread,
// fetched on the task's worker; it shares the tier, so that a tier the host
// replaces meanwhile stays until the task is done.

#include <memory>
#include <string>
#include <vector>

#include "framework/binarization_factory.h"
#include "framework/remote_lookup.h"
#include "remote/remote_tier.h"

namespace ondrel {
namespace compiler {

class CRemoteLookup final : public kesh::fwk::IRemoteLookup {
 public:
  // The factory must outlive the look-up (factories live as long as the manager).
  CRemoteLookup(std::shared_ptr<CRemoteTier> tier, kesh::fwk::IBinarizationFactory& factory,
                std::string name, const kesh::fwk::CBinarizationStamp& stamp);

  YRSmartPointer<kesh::fwk::IBinarization> Fetch(const kesh::fwk::CClaimAbort& abort) override;
  std::shared_ptr<const std::vector<unsigned char>> GetFetchedFile() const override {
    return m_fetchedFile;
  }

 private:
  // The value under the name when it serves (counted as a hit or damaged);
  // found tells whether there was a value at all.
  YRSmartPointer<kesh::fwk::IBinarization> FetchStored(bool& found);
  // After a miss: claims the name, or waits for the holder's result.
  YRSmartPointer<kesh::fwk::IBinarization> ClaimOrWait(kesh::fwk::ICompileClaims& claims,
                                                       const kesh::fwk::CClaimAbort& abort);

  const std::shared_ptr<CRemoteTier> m_tier;
  kesh::fwk::IBinarizationFactory& m_factory;
  const std::string m_name;
  const kesh::fwk::CBinarizationStamp m_stamp;
  std::unique_ptr<kesh::fwk::ICompileClaim> m_claim;  // while this process compiles the name
  std::shared_ptr<const std::vector<unsigned char>> m_fetchedFile;  // of the value that served
};

}  // namespace compiler
}  // namespace ondrel
