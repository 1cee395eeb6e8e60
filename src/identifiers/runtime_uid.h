#pragma once

// The graph runtime's 16-byte identifier types. Both have the layout of
// VuskUID (16 bytes, byte 0 first) and convert to and from it unchanged.

#include <cstddef>

namespace ondrel {
namespace runtime {

template <class T, std::size_t N>
struct Array {
  T m_data[N];

  T& operator[](std::size_t i) { return m_data[i]; }
  const T& operator[](std::size_t i) const { return m_data[i]; }
  static constexpr std::size_t size() { return N; }
};

}  // namespace runtime
}  // namespace ondrel

namespace binary {
namespace Ondrel {

struct RuntimeUID {
  unsigned char m_bytes[16];
};

}  // namespace Ondrel
}  // namespace binary
