#pragma once

// Small records that travel between the framework's objects: the version
// stamp of a binarization, the version of a library as a compile saw it, and
// the statuses of a handle.

#include <cstdint>

namespace kesh {
namespace fwk {

// The stamp of an item together with everything it depends on: a 16-byte
// digest seen as four 32-bit words in memory order. All zero is the null
// stamp. Equality compares the four words; there is no ordering.
struct CBinarizationStamp {
  std::uint32_t m_words[4] = {0, 0, 0, 0};

  CBinarizationStamp() = default;
  CBinarizationStamp(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3)
      : m_words{w0, w1, w2, w3} {}

  bool IsNull() const { return (m_words[0] | m_words[1] | m_words[2] | m_words[3]) == 0; }
  bool operator==(const CBinarizationStamp& other) const {
    return m_words[0] == other.m_words[0] && m_words[1] == other.m_words[1] &&
           m_words[2] == other.m_words[2] && m_words[3] == other.m_words[3];
  }
  bool operator!=(const CBinarizationStamp& other) const { return !(*this == other); }
};

static_assert(sizeof(CBinarizationStamp) == 16, "a stamp is 16 bytes");

// The version of an item library as a compilation context has seen it.
// Generation is compared first; the library always fills it with 0.
struct CDBVersionNumber {
  bool m_isValid = false;
  std::int64_t m_generation = 0;
  std::uint64_t m_counter = 0;

  CDBVersionNumber() = default;
  CDBVersionNumber(bool isValid, std::int64_t generation, std::uint64_t counter)
      : m_isValid(isValid), m_generation(generation), m_counter(counter) {}
};

enum EBinarizationStatus : std::int32_t {
  eOutOfDate = 1,  // no binarization for the item's current stamp
  eFailed = 2,     // the binarization just delivered is missing or not valid
  eAborted = 3,    // the handle's request was withdrawn
  eQueued = 4,     // a compile task serves the handle and has not started
  eCompiling = 5,  // the task serving the handle runs on a worker thread
  eUpToDate = 6,   // the handle holds a valid binarization
};

}  // namespace fwk
}  // namespace kesh
