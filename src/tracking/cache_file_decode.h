#pragma once

// Reading a cache file's bytes back into a binarization, with the checks
// that decide whether the file can serve (docs/cache-layout.md): a check
// trailer that matches (or none, in a file of an older build), a stream form
// read to exactly its end and valid, and the stamp asked for. Any thread on
// which the factory may read stream forms (the graph factory's reader keeps
// no state).

#include <vector>

#include "framework/binarization.h"
#include "framework/binarization_factory.h"
#include "host/yr_smart_pointer.h"

namespace ondrel {
namespace compiler {

// The binarization the bytes of a cache file hold when they can serve a
// request for stamp; null when they cannot. bytes is cut to the stream form.
YRSmartPointer<kesh::fwk::IBinarization> DecodeCacheFile(
    kesh::fwk::IBinarizationFactory& factory, std::vector<unsigned char>& bytes,
    const kesh::fwk::CBinarizationStamp& stamp);

}  // namespace compiler
}  // namespace ondrel
