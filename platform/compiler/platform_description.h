#pragma once

// The description of the platform that code is compiled for. The first field
// is the platform number that cache names are made from.

#include <cstdint>

namespace Vusk {

struct PlatformDescription {
  std::int32_t m_platform = 10;  // 10 = Linux64
  std::int32_t m_pointerSize = 8;
  bool m_bigEndian = false;
};

}  // namespace Vusk
