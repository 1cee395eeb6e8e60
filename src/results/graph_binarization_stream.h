#pragma once

// The stream form of a graph binarization, written to the disk cache and
// read back from it. Big-endian primitives (framework/byte_stream.h); the
// fields in order: code length (U64) and code bytes, target language (U32),
// result code (I32), message count (U32) and messages (U32 level, String
// text), has-program-database (Bool), the program-database record, the 16
// stamp bytes in memory order. No magic number or version: the stamp says
// what the stream belongs to.
//
// Program-database record: its members 2, 3, 4, 5, 6, 1, 8, 9, 7 (in the
// declaration order of compiler/vm_program_database.h), each map a U32 count
// and its entries in key order. A DataID is a U32 element count and its
// elements: library reference (String of its text form), the kind (U32),
// the compound (String), the node (String), the function (U64).
//
// Both functions return 0, or -1 at the first failure. Any thread, on a
// result that no other thread touches meanwhile.

#include <cstddef>
#include <memory>
#include <vector>

#include "framework/binarization.h"
#include "results/graph_binarization.h"

namespace ondrel {
namespace compiler {

// Appends the stream form. On failure (no memory, a library reference
// without a text form) what was appended stays in the vector.
int SerializeGraphBinarization(kesh::fwk::ByteOutputStream& stream,
                               const CGraphBinarization& binarization);

// Reads the stream form into `binarization`, normally a fresh one. Never
// reads past the vector: at the first short or bad field it stops with -1;
// the fields read so far keep their values and the others what they held
// (a fresh result whose stream ends before the result code stays invalid).
// A code length or list length beyond the bytes that remain fails before
// anything is allocated for it. Bytes after the stamp are not read.
int UnserializeGraphBinarization(kesh::fwk::ByteInputStream& stream,
                                 CGraphBinarization& binarization);

// As UnserializeGraphBinarization over a stream on every byte of `bytes`,
// into a fresh result; `end` receives where that stream would stop. Code
// that makes up at least half of the bytes is not copied: the vector
// becomes the result's code storage (and is left empty).
int UnserializeGraphBinarizationTakingBytes(std::vector<unsigned char>& bytes,
                                            CGraphBinarization& binarization, std::size_t& end);

// As UnserializeGraphBinarizationTakingBytes on the first `size` bytes of an
// array: code that makes up at least half of them stays in the array, which
// becomes the result's code storage (and `bytes` is left null).
int UnserializeGraphBinarizationTakingArray(std::unique_ptr<unsigned char[]>& bytes,
                                            std::size_t size, CGraphBinarization& binarization,
                                            std::size_t& end);

}  // namespace compiler
}  // namespace ondrel
