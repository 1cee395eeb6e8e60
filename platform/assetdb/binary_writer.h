#pragma once

// CalderBinaryWriter: the asset database's binary writer, of which callers
// use only the version of the binarizer format. Every binarization stamp
// includes it, so a new format version gives new stamps.

#include <cstdint>

#include "assetdb/assetdb_export.h"

namespace mox4 {

struct VELMORA_ASSETDB_API CalderBinaryWriter {
  // The current binarizer format version. Set only while no stamp is being
  // computed (at start-up, or by a test on the thread that computes stamps).
  static std::uint32_t m_binarizerVersion;
};

}  // namespace mox4
