/*
 * Defines the process-wide binarizer format version, which starts at 1.
 */
#include "assetdb/binary_writer.h"

namespace mox4 {

std::uint32_t CalderBinaryWriter::m_binarizerVersion = 1;

}  // namespace mox4
