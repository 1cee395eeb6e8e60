#include "tracking/cache_file_decode.h"

#include "results/cache_file_trailer.h"

namespace ondrel {
namespace compiler {

YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(kesh::fwk::IBinarizationFactory& factory,
                                                         std::vector<unsigned char>& bytes,
                                                         const kesh::fwk::CBinarizationStamp& stamp,
                                                         bool trailerRequired) {
  const SCacheFileBody body = FindCacheFileBody(bytes.data(), bytes.size());
  bytes.resize(body.m_streamSize);
  kesh::fwk::ByteInputStream stream(bytes);
  YRSmartPointer<kesh::fwk::IBinarization> loaded = factory.CreateFromStream(stream, stamp);
  const ECacheFileCheck check =
      ClassifyCacheFile(body, loaded && loaded->IsValid(), stream.GetPosition());
  const bool whole = trailerRequired ? check == ECacheFileCheck::eTrailerMatches
                                     : check != ECacheFileCheck::eDamaged;
  if (whole && loaded->GetBinarizationStamp() == stamp) return loaded;
  return YRSmartPointer<kesh::fwk::IBinarization>();
}

}  // namespace compiler
}  // namespace ondrel
