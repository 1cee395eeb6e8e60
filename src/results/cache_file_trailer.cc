#include "results/cache_file_trailer.h"

#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <boost/endian/conversion.hpp>
#include <cstdint>
#include <cstring>

namespace ondrel {
namespace compiler {

namespace {

constexpr char kMagic[4] = {'V', 'C', 'K', '1'};

// The library's dispatching entry picks the widest vector unit the
// machine has (the digest is the same on every one).
std::uint64_t Digest(const unsigned char* bytes, std::size_t size) {
  return XXH3_64bits_dispatch(bytes, size);
}

}  // namespace

void AppendCacheFileTrailer(std::vector<unsigned char>& bytes) {
  const std::uint64_t digest = Digest(bytes.data(), bytes.size());
  unsigned char trailer[kCacheFileTrailerSize];
  std::memcpy(trailer, kMagic, sizeof kMagic);
  boost::endian::store_big_u64(trailer + sizeof kMagic, digest);
  bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
}

SCacheFileBody FindCacheFileBody(const unsigned char* bytes, std::size_t size) {
  SCacheFileBody body;
  body.m_streamSize = size;
  if (size < kCacheFileTrailerSize) return body;
  const std::size_t streamSize = size - kCacheFileTrailerSize;
  const unsigned char* trailer = bytes + streamSize;
  if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0) return body;
  if (boost::endian::load_big_u64(trailer + sizeof kMagic) != Digest(bytes, streamSize)) {
    return body;
  }
  body.m_streamSize = streamSize;
  body.m_trailerMatches = true;
  return body;
}

ECacheFileCheck ClassifyCacheFile(const SCacheFileBody& body, bool decoded,
                                  std::size_t decodedEnd) {
  if (!decoded) return ECacheFileCheck::eDamaged;
  if (decodedEnd == body.m_streamSize) {
    return body.m_trailerMatches ? ECacheFileCheck::eTrailerMatches : ECacheFileCheck::eNoTrailer;
  }
  // A reader that takes every byte without moving is trusted on the
  // trailer alone; without a trailer such a file cannot be told whole.
  return body.m_trailerMatches && decodedEnd == 0 ? ECacheFileCheck::eTrailerMatches
                                                  : ECacheFileCheck::eDamaged;
}

const char* CacheFileCheckText(ECacheFileCheck check) {
  switch (check) {
    case ECacheFileCheck::eTrailerMatches:
      return "matches";
    case ECacheFileCheck::eNoTrailer:
      return "absent";
    case ECacheFileCheck::eDamaged:
      break;
  }
  return "damaged";
}

}  // namespace compiler
}  // namespace ondrel
