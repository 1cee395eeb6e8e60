#pragma once

// CRemoteLookup: the remote tier's look-up for one compile task: the value
// under the task's cache name, verified like a cache file before it serves
// (tracking/cache_file_decode.h); a damaged one is counted and overwritten
// by the upload after the compile. On a miss it claims the name against
// other processes (remote/redis_compile_claims.h) or waits for the result
// of the process that holds the claim. A value that served is written into
// the cache folder by the worker that verified it, through the folder's
// writer (tracking/cache_file_writer.h), published whole as every cache
// file. Made by the manager on the UI thread, fetched on the task's worker;
// it shares the tier and the writer, so that those the host replaces
// meanwhile stay until the task is done.

#include <memory>
#include <string>
#include <vector>

#include "framework/binarization_events.h"
#include "framework/binarization_factory.h"
#include "framework/remote_lookup.h"
#include "remote/remote_tier.h"
#include "tracking/cache_file_writer.h"

namespace ondrel {
namespace compiler {

class CRemoteLookup final : public kesh::fwk::IRemoteLookup {
 public:
  // Where a value that served is stored: the cache folder's writer (null
  // without a cache folder), and the sink that hears of its save (null for
  // none) with the item's uid. The factory must outlive the look-up
  // (factories live as long as the manager).
  struct SLocalCopy {
    std::shared_ptr<CCacheFileWriter> m_writer;
    kesh::fwk::IBinarizationEventSink* m_sink = nullptr;
    std::string m_item;
  };
  CRemoteLookup(std::shared_ptr<CRemoteTier> tier, kesh::fwk::IBinarizationFactory& factory,
                std::string name, const kesh::fwk::CBinarizationStamp& stamp, SLocalCopy localCopy);

  YRSmartPointer<kesh::fwk::IBinarization> Fetch(const kesh::fwk::CClaimAbort& abort) override;
  YRSmartPointer<kesh::fwk::IBinarization> FetchWithoutClaim() override;
  std::shared_ptr<const std::vector<unsigned char>> GetFetchedFile() const override {
    return m_fetchedFile;
  }
  bool StoreFetchedFile() override;
  bool IsFetchedFilePublished() const override { return m_published; }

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
  bool m_lookedUp = false;                            // by FetchWithoutClaim
  bool m_found = false;                               // and whether a value was there
  std::shared_ptr<const std::vector<unsigned char>> m_fetchedFile;  // of the value that served
  const SLocalCopy m_localCopy;
  bool m_published = false;  // set on the worker, read on the UI thread once the task is done
};

}  // namespace compiler
}  // namespace ondrel
