#pragma once

// Byte streams over a std::vector<unsigned char>, and the primitives of the
// stream form of binarizations.
//
// Byte order: every number is written most significant byte first
// (big-endian), whatever the machine's order. Strings are a U32 byte count
// followed by the bytes, with no terminator.
//
// An output stream appends to the end of a vector it does not own. An input
// stream reads a vector it does not own from a position that starts at the
// first byte; a read that finds too few bytes left fails, returns false and
// leaves the position where it was.

#include <boost/endian/conversion.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vusk {
namespace Tal {

template <class Container>
class COutputStream;
template <class Container>
class CInputStream;

template <>
class COutputStream<std::vector<unsigned char>> {
 public:
  explicit COutputStream(std::vector<unsigned char>& bytes) : m_bytes(bytes) {}

  std::vector<unsigned char>& GetVector() { return m_bytes; }

  // Makes room for count more bytes at once, so that a writer that knows
  // its size does not copy what it wrote on every growth. False when the
  // room cannot be had (the vector is unchanged).
  bool Reserve(std::size_t count) {
    try {
      if (count > m_bytes.max_size() - m_bytes.size()) return false;
      m_bytes.reserve(m_bytes.size() + count);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Each Put returns false when the vector cannot grow (out of memory).
  bool PutBytes(const void* data, std::size_t count) {
    try {
      if (count == 0) return true;
      const auto* bytes = static_cast<const unsigned char*>(data);
      m_bytes.insert(m_bytes.end(), bytes, bytes + count);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }
  bool PutU8(std::uint8_t v) { return PutBytes(&v, 1); }
  bool PutBool(bool v) { return PutU8(v ? 1 : 0); }
  bool PutU32(std::uint32_t v) { return PutBig(v); }
  bool PutI32(std::int32_t v) { return PutBig(v); }
  bool PutU64(std::uint64_t v) { return PutBig(v); }
  // The count is the low 32 bits of the length.
  bool PutString(const std::string& s) {
    return PutU32(static_cast<std::uint32_t>(s.size())) && PutBytes(s.data(), s.size());
  }

 private:
  template <class T>
  bool PutBig(T v) {
    boost::endian::native_to_big_inplace(v);
    return PutBytes(&v, sizeof v);
  }

  std::vector<unsigned char>& m_bytes;
};

template <>
class CInputStream<std::vector<unsigned char>> {
 public:
  explicit CInputStream(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}

  const std::vector<unsigned char>& GetVector() const { return m_bytes; }
  std::size_t GetPosition() const { return m_position; }
  std::size_t Remaining() const { return m_bytes.size() - m_position; }

  bool GetBytes(void* out, std::size_t count) {
    if (count > Remaining()) return false;
    if (count != 0) std::memcpy(out, m_bytes.data() + m_position, count);
    m_position += count;
    return true;
  }
  // Moves past count bytes; false, not moving, when fewer remain.
  bool Skip(std::size_t count) {
    if (count > Remaining()) return false;
    m_position += count;
    return true;
  }
  bool GetU8(std::uint8_t& v) { return GetBytes(&v, 1); }
  bool GetBool(bool& v) {
    std::uint8_t byte = 0;
    if (!GetU8(byte)) return false;
    v = byte != 0;
    return true;
  }
  bool GetU32(std::uint32_t& v) { return GetBig(v); }
  bool GetI32(std::int32_t& v) { return GetBig(v); }
  bool GetU64(std::uint64_t& v) { return GetBig(v); }
  // Checks 4 bytes for the count, then the count's bytes.
  bool GetString(std::string& s) {
    std::uint32_t n = 0;
    if (!GetU32(n)) return false;
    if (n > Remaining()) {
      m_position -= sizeof n;
      return false;
    }
    const char* from = reinterpret_cast<const char*>(m_bytes.data() + m_position);
    s.assign(from, n);
    m_position += n;
    return true;
  }

 private:
  template <class T>
  bool GetBig(T& v) {
    T raw;
    if (!GetBytes(&raw, sizeof raw)) return false;
    v = boost::endian::big_to_native(raw);
    return true;
  }

  const std::vector<unsigned char>& m_bytes;
  std::size_t m_position = 0;
};

}  // namespace Tal
}  // namespace Vusk
