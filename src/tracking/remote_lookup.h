#pragma once

// CRemoteLookup: the remote tier's look-up for one compile task: the value
// under the task's cache name, verified like a cache file before it serves
// (tracking/cache_file_decode.h); a damaged one is counted and overwritten
// by the upload after the compile. Made by the manager on the UI thread,
// fetched on the task's worker; it shares the tier, so that a tier the host
// replaces meanwhile stays until the task is done.

#include <memory>
#include <string>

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

  YRSmartPointer<kesh::fwk::IBinarization> Fetch() override;

 private:
  const std::shared_ptr<CRemoteTier> m_tier;
  kesh::fwk::IBinarizationFactory& m_factory;
  const std::string m_name;
  const kesh::fwk::CBinarizationStamp m_stamp;
};

}  // namespace compiler
}  // namespace ondrel
