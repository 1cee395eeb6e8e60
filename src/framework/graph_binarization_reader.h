#pragma once

// Reads the stream form of graph binarizations (the cache files of
// compounds) and says how far it got, for a host that shows what such a file
// holds. The factory of compound items, which the manager gives out
// (IBinarizationManager::GetFactory), offers it beside IBinarizationFactory.

#include <cstddef>

#include "framework/binarization.h"
#include "framework/export.h"

template <class T>
class YRSmartPointer;

namespace kesh {
namespace fwk {

class VELMORA_EXPORT IGraphBinarizationReader {
 public:
  virtual ~IGraphBinarizationReader() = default;
  // Reads the stream form into a new result, which `binarization` receives
  // also when reading fails part way: the fields read so far keep their
  // values, the others those of a new result. Returns 0, or -1 at the first
  // short or bad field; the stream's position is where reading stopped.
  // Bytes after the stamp are not read. Any thread.
  virtual int ReadGraphBinarization(ByteInputStream& stream,
                                    YRSmartPointer<IGraphBinarization>& binarization) = 0;
  // Whether the cache file ends with a check trailer that vouches for every
  // byte before it (docs/cache-layout.md); streamSize receives the bytes
  // that hold the stream form: all but such a trailer, else all. A file is
  // whole when its stream form is read to exactly streamSize. Any thread.
  virtual bool FindCacheFileStream(const unsigned char* bytes, std::size_t size,
                                   std::size_t& streamSize) = 0;
};

}  // namespace fwk
}  // namespace kesh
