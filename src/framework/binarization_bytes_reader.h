#pragma once

// Reads a binarization from the bytes of its stream form and may keep them:
// a factory that offers it beside IBinarizationFactory (found with a dynamic
// cast) lets the manager hand over a cache file's bytes whole, so that what
// the result holds (the code above all) is not copied out of them. Without
// it the manager reads through CreateFromStream.

#include <cstddef>
#include <memory>
#include <vector>

#include "framework/binarization.h"
#include "framework/binarization_records.h"
#include "framework/export.h"
#include "host/yr_smart_pointer.h"

namespace kesh {
namespace fwk {

class VELMORA_EXPORT IBinarizationBytesReader {
 public:
  virtual ~IBinarizationBytesReader() = default;
  // What CreateFromStream gives for a stream on every byte of `bytes`, read
  // from the first. The result may take the vector's storage over, leaving
  // `bytes` empty. `end` receives the position where such a stream would
  // have stopped. Any thread, on bytes no other thread touches.
  virtual YRSmartPointer<IBinarization> CreateFromBytes(std::vector<unsigned char>& bytes,
                                                        const CBinarizationStamp& stamp,
                                                        std::size_t& end) = 0;
  // As CreateFromBytes, on the first `size` bytes of an array (a file read
  // without zero-filling its storage first), which the result may take
  // over, leaving `bytes` null. A reader that does not offer it reads a
  // copy of the bytes.
  virtual YRSmartPointer<IBinarization> CreateFromArray(std::unique_ptr<unsigned char[]>& bytes,
                                                        std::size_t size,
                                                        const CBinarizationStamp& stamp,
                                                        std::size_t& end) {
    std::vector<unsigned char> copy(bytes.get(), bytes.get() + size);
    return CreateFromBytes(copy, stamp, end);
  }
};

}  // namespace fwk
}  // namespace kesh
