#include "tracking/cache_file_decode.h"

#include <utility>

#include "framework/binarization_bytes_reader.h"
#include "results/cache_file_trailer.h"

namespace ondrel {
namespace compiler {

namespace {

// The binarization in the stream form `bytes`, which a factory that can
// takes over (so that the code is not copied); `end`: where reading stopped.
YRSmartPointer<kesh::fwk::IBinarization> ReadStreamForm(kesh::fwk::IBinarizationFactory& factory,
                                                        std::vector<unsigned char>& bytes,
                                                        const kesh::fwk::CBinarizationStamp& stamp,
                                                        std::size_t& end) {
  if (auto* reader = dynamic_cast<kesh::fwk::IBinarizationBytesReader*>(&factory)) {
    return reader->CreateFromBytes(bytes, stamp, end);
  }
  kesh::fwk::ByteInputStream stream(bytes);
  YRSmartPointer<kesh::fwk::IBinarization> loaded = factory.CreateFromStream(stream, stamp);
  end = stream.GetPosition();
  return loaded;
}

// The binarization read from a file's body when it serves for stamp, else
// null; `end`: where reading stopped.
YRSmartPointer<kesh::fwk::IBinarization> IfItServes(YRSmartPointer<kesh::fwk::IBinarization> loaded,
                                                    const SCacheFileBody& body, std::size_t end,
                                                    const kesh::fwk::CBinarizationStamp& stamp,
                                                    bool trailerRequired) {
  const ECacheFileCheck check = ClassifyCacheFile(body, loaded && loaded->IsValid(), end);
  const bool whole = trailerRequired ? check == ECacheFileCheck::eTrailerMatches
                                     : check != ECacheFileCheck::eDamaged;
  if (whole && loaded->GetBinarizationStamp() == stamp) return loaded;
  return YRSmartPointer<kesh::fwk::IBinarization>();
}

}  // namespace

YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(kesh::fwk::IBinarizationFactory& factory,
                                                         std::vector<unsigned char>& bytes,
                                                         const kesh::fwk::CBinarizationStamp& stamp,
                                                         bool trailerRequired) {
  const SCacheFileBody body = FindCacheFileBody(bytes.data(), bytes.size());
  bytes.resize(body.m_streamSize);
  std::size_t end = 0;
  YRSmartPointer<kesh::fwk::IBinarization> loaded = ReadStreamForm(factory, bytes, stamp, end);
  return IfItServes(std::move(loaded), body, end, stamp, trailerRequired);
}

YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(
    kesh::fwk::IBinarizationBytesReader& reader, SFileBytes& bytes,
    const kesh::fwk::CBinarizationStamp& stamp, bool trailerRequired) {
  // The trailer vouches for every byte before anything is decoded.
  const SCacheFileBody body = FindCacheFileBody(bytes.m_data.get(), bytes.m_size);
  std::size_t end = 0;
  YRSmartPointer<kesh::fwk::IBinarization> loaded =
      reader.CreateFromArray(bytes.m_data, body.m_streamSize, stamp, end);
  return IfItServes(std::move(loaded), body, end, stamp, trailerRequired);
}

}  // namespace compiler
}  // namespace ondrel
