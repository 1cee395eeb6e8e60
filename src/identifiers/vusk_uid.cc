/*
 * Holds a 16-byte identifier and converts it between raw bytes, integer fields and a 36-character
 * text of five hexadecimal groups joined by dashes. Byte 0 is the first digit pair of the text,
 * and parsing and printing share one position table, so each undoes the other. Sixteen zero bytes
 * mean null, which is also what a text refused by validation becomes.
 */
#include "identifiers/vusk_uid.h"

#include <cstring>
#include <initializer_list>

namespace {

const char kNullText[] = "00000000-0000-0000-0000-000000000000";

// These are the four positions that kBytePositions skips.
bool IsDashPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 0-15 for a hexadecimal digit, 255 for anything else.
unsigned char NibbleValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 255;
}

// Character position of the high nibble of each byte in the text form.
const int kBytePositions[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

VuskUID::VuskUID() : m_bytes{} {}

VuskUID::VuskUID(const ondrel::runtime::Array<unsigned char, 16>& bytes) {
  std::memcpy(m_bytes, bytes.m_data, 16);
}

VuskUID::VuskUID(const binary::Ondrel::RuntimeUID& uid) { std::memcpy(m_bytes, uid.m_bytes, 16); }

VuskUID::VuskUID(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                 unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7,
                 unsigned char b8, unsigned char b9, unsigned char b10, unsigned char b11,
                 unsigned char b12, unsigned char b13, unsigned char b14, unsigned char b15)
    : m_bytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15} {}

// The integers are split high byte first, whatever the machine's byte order, so the text shows
// them as written: data1 0x12345678 becomes bytes 12 34 56 78 and prints as "12345678".
VuskUID::VuskUID(unsigned int data1, unsigned short data2, unsigned short data3, unsigned char b8,
                 unsigned char b9, unsigned char b10, unsigned char b11, unsigned char b12,
                 unsigned char b13, unsigned char b14, unsigned char b15)
    : m_bytes{static_cast<unsigned char>(data1 >> 24),
              static_cast<unsigned char>(data1 >> 16),
              static_cast<unsigned char>(data1 >> 8),
              static_cast<unsigned char>(data1),
              static_cast<unsigned char>(data2 >> 8),
              static_cast<unsigned char>(data2),
              static_cast<unsigned char>(data3 >> 8),
              static_cast<unsigned char>(data3),
              b8,
              b9,
              b10,
              b11,
              b12,
              b13,
              b14,
              b15} {}

VuskUID::VuskUID(const char* text, bool validate) : m_bytes{} {
  // Without validate nothing is checked, so the caller must pass a non-null text with at least 36
  // readable characters.
  if (validate && !IsUID(text)) return;
  for (int k = 0; k < 16; ++k) {
    // Byte 4, for example, comes from characters 9 and 10, just past the dash at 8.
    const int pos = kBytePositions[k];
    const unsigned char high = static_cast<unsigned char>(NibbleValue(text[pos]) << 4);
    // A character that is no digit sets bits instead of failing: "G1" gives F1 and "1G" gives FF.
    m_bytes[k] = static_cast<unsigned char>(high | NibbleValue(text[pos + 1]));
  }
}

VuskUID& VuskUID::operator=(const binary::Ondrel::RuntimeUID& uid) {
  std::memcpy(m_bytes, uid.m_bytes, 16);
  return *this;
}

VuskUID::operator binary::Ondrel::RuntimeUID&() {
  // Refers to this object's own bytes, so writes through it change the identifier and it must not
  // outlive the object.
  return *reinterpret_cast<binary::Ondrel::RuntimeUID*>(m_bytes);
}

VuskUID::operator const binary::Ondrel::RuntimeUID&() const {
  return *reinterpret_cast<const binary::Ondrel::RuntimeUID*>(m_bytes);
}

void VuskUID::GetStr(char* buffer) const {
  if (buffer == nullptr) return;
  if (IsNull()) {
    // The size counts the terminating zero, so the buffer needs room for 37 characters on this
    // path as on the other.
    std::memcpy(buffer, kNullText, sizeof(kNullText));
    return;
  }
  // By table rather than through printf: cache names make one per look-up.
  static const char kDigits[] = "0123456789ABCDEF";
  for (int dash : {8, 13, 18, 23}) buffer[dash] = '-';
  for (int i = 0; i < 16; ++i) {
    // Byte 0xAF becomes "AF". Output is upper case, while parsing takes either case.
    buffer[kBytePositions[i]] = kDigits[m_bytes[i] >> 4];
    buffer[kBytePositions[i] + 1] = kDigits[m_bytes[i] & 15];
  }
  buffer[kTextLength] = '\0';
}

const char* VuskUID::GetNullUIDStr() { return kNullText; }

bool VuskUID::IsUID(const char* text) {
  if (text == nullptr) return false;
  for (int i = 0; i < kTextLength; ++i) {
    const bool ok = IsDashPosition(i) ? text[i] == '-' : IsHexDigit(text[i]);
    if (!ok) return false;  // also stops at the terminating zero of a short text
  }
  // Refuses a longer text that merely begins with a well-formed identifier.
  return text[kTextLength] == '\0';
}

bool VuskUID::IsNull() const {
  static const unsigned char kZero[16] = {};
  return std::memcmp(m_bytes, kZero, 16) == 0;
}

bool operator==(const VuskUID& a, const VuskUID& b) {
  return std::memcmp(a.m_bytes, b.m_bytes, 16) == 0;
}
