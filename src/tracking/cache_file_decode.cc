#include "tracking/cache_file_decode.h"

#include "results/cache_file_trailer.h"

namespace ondrel {
namespace compiler {

YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(
    kesh::fwk::IBinarizationFactory& factory, std::vector<unsigned char>& bytes,
    const kesh::fwk::CBinarizationStamp& stamp) {
  // The reader gets the stream form alone. A file that fails its trailer,
  // or (without one) holds bytes after its stamp, does not read back, or
  // holds another stamp, cannot serve.
  const SCacheFileBody body = FindCacheFileBody(bytes.data(), bytes.size());
  bytes.resize(body.m_streamSize);
  kesh::fwk::ByteInputStream stream(bytes);
  YRSmartPointer<kesh::fwk::IBinarization> loaded = factory.CreateFromStream(stream, stamp);
  const ECacheFileCheck check =
      ClassifyCacheFile(body, loaded && loaded->IsValid(), stream.GetPosition());
  if (check != ECacheFileCheck::eDamaged && loaded->GetBinarizationStamp() == stamp) return loaded;
  return YRSmartPointer<kesh::fwk::IBinarization>();
}

}  // namespace compiler
}  // namespace ondrel
