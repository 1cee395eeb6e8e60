#pragma once

// The description of the platform that code is compiled for. The first field
// is the platform number that cache names are made from; the numbers and
// their names are one table, shared by everything that shows or parses them.

#include <cstdint>

#include "compiler/compiler_export.h"

namespace Vusk {

struct PlatformDescription {
  std::int32_t m_platform = 10;  // 10 = Linux64
  std::int32_t m_pointerSize = 8;
  bool m_bigEndian = false;
};

// Platform numbers run from 1 to kPlatformCount.
constexpr std::int32_t kPlatformCount = 21;

// The platform's name ("Win32" for 1 ... "CYGWIN64" for 21); "Unknown" for
// any other number, 0 and negative ones included.
VELMORA_COMPILER_API const char* GetPlatformName(std::int32_t platform);

}  // namespace Vusk
