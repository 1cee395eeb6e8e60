#pragma once

// Reads the bytes of one cache file (from a folder or the remote tier) back
// into a binarization with the item's factory. The reader gets the stream
// form alone; a file that fails its trailer, or (without one) holds bytes
// after its stamp, does not read back, or holds another stamp, cannot
// serve. Any thread, as far as the factory's reader allows (the graph
// factory's does).

#include <vector>

#include "filesystem/file_system.h"
#include "framework/binarization.h"
#include "framework/binarization_bytes_reader.h"
#include "framework/binarization_factory.h"
#include "host/yr_smart_pointer.h"

namespace ondrel {
namespace compiler {

// The binarization the bytes hold for stamp; null when they cannot serve.
// With trailerRequired, a file without a trailer cannot serve either (what
// this build writes always has one). The bytes are cut to the stream form.
YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(kesh::fwk::IBinarizationFactory& factory,
                                                         std::vector<unsigned char>& bytes,
                                                         const kesh::fwk::CBinarizationStamp& stamp,
                                                         bool trailerRequired);

// As above, for a reader that may take the file's array over (so that
// neither a zero-filled vector nor a copy of the code is made).
YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(
    kesh::fwk::IBinarizationBytesReader& reader, SFileBytes& bytes,
    const kesh::fwk::CBinarizationStamp& stamp, bool trailerRequired);

}  // namespace compiler
}  // namespace ondrel
