#pragma once

// The check trailer of a cache file. A cache file holds the stream form of
// one binarization; files written by this build end with 12 more bytes: the
// four ASCII bytes "VCK1" and the XXH3-64 digest (seed 0) of every byte
// before the trailer, most significant byte first. Readers that stop after
// the stream form's stamp read such files as before, and files without a
// trailer (written by older builds) are still read.
//
// Reading a file takes two steps: FindCacheFileBody says how many leading
// bytes hold the stream form, the caller decodes exactly those, and
// ClassifyCacheFile says what the file is: whole when the stream form was
// read to exactly the end of those bytes. A reader that takes every byte it
// is given without moving its position (the base stream form, which is its
// block's bytes) is trusted on a matching trailer alone, and its files
// without a trailer count as damaged: nothing tells them whole. Pure
// functions; any thread.

#include <cstddef>
#include <vector>

#include "framework/export.h"

namespace ondrel {
namespace compiler {

constexpr std::size_t kCacheFileTrailerSize = 12;

enum class ECacheFileCheck {
  eTrailerMatches,  // the trailer vouches for every byte before it
  eNoTrailer,       // the file ends right after its stamp: an older file, read as before
  eDamaged,         // a trailer that does not match, bytes after the stamp that are
                    // not exactly one trailer, or a stream form that does not decode
};

struct SCacheFileBody {
  std::size_t m_streamSize = 0;  // the leading bytes that hold the stream form
  bool m_trailerMatches = false;
};

// Appends the trailer for every byte in `bytes`.
VELMORA_EXPORT void AppendCacheFileTrailer(std::vector<unsigned char>& bytes);

// The stream form is every byte but the trailer when the file ends with a
// matching one, else every byte.
VELMORA_EXPORT SCacheFileBody FindCacheFileBody(const unsigned char* bytes, std::size_t size);

// What the file is, given whether its body decoded and where the decoding
// stopped (0 for a reader that did not move).
VELMORA_EXPORT ECacheFileCheck ClassifyCacheFile(const SCacheFileBody& body, bool decoded,
                                                 std::size_t decodedEnd);

// "matches", "absent" or "damaged", for reports.
VELMORA_EXPORT const char* CacheFileCheckText(ECacheFileCheck check);

}  // namespace compiler
}  // namespace ondrel
