#include "tracking/remote_lookup.h"

#include <utility>

#include "tracking/cache_file_decode.h"

namespace ondrel {
namespace compiler {

CRemoteLookup::CRemoteLookup(std::shared_ptr<CRemoteTier> tier,
                             kesh::fwk::IBinarizationFactory& factory, std::string name,
                             const kesh::fwk::CBinarizationStamp& stamp)
    : m_tier(std::move(tier)), m_factory(factory), m_name(std::move(name)), m_stamp(stamp) {}

YRSmartPointer<kesh::fwk::IBinarization> CRemoteLookup::Fetch() {
  std::vector<unsigned char> bytes = m_tier->Lookup(m_name);
  if (bytes.empty()) return YRSmartPointer<kesh::fwk::IBinarization>();
  YRSmartPointer<kesh::fwk::IBinarization> loaded =
      DecodeCacheFile(m_factory, bytes, m_stamp, true);
  if (loaded) {
    m_tier->CountHit(m_name);
  } else {
    m_tier->CountDamaged(m_name);
  }
  return loaded;
}

}  // namespace compiler
}  // namespace ondrel
