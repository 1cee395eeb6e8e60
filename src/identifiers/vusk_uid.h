#pragma once

// VuskUID: the 16-byte identifier shared with the sibling libraries (the
// hasher's digests, object ids, compile task names). A plain value: 16 bytes,
// byte 0 first, no other state. Its text form is 36 characters, upper-case
// hexadecimal in groups of 8-4-4-4-12. Every value comes from bytes, fields or
// text that a caller supplies; nothing here invents identifiers.

#include "identifiers/identifiers_export.h"
#include "identifiers/runtime_uid.h"

class VELMORA_IDENTIFIERS_API VuskUID {
 public:
  static constexpr int kTextLength = 36;  // without the terminating zero

  VuskUID();  // the null identifier
  explicit VuskUID(const ondrel::runtime::Array<unsigned char, 16>& bytes);
  VuskUID(const binary::Ondrel::RuntimeUID& uid);  // NOLINT: converts by design
  VuskUID(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
          unsigned char b5, unsigned char b6, unsigned char b7, unsigned char b8, unsigned char b9,
          unsigned char b10, unsigned char b11, unsigned char b12, unsigned char b13,
          unsigned char b14, unsigned char b15);
  // The 32-bit and 16-bit fields are stored most significant byte first.
  VuskUID(unsigned int data1, unsigned short data2, unsigned short data3, unsigned char b8,
          unsigned char b9, unsigned char b10, unsigned char b11, unsigned char b12,
          unsigned char b13, unsigned char b14, unsigned char b15);
  // Parses the text form. With validate true a text that IsUID rejects gives
  // the null identifier; with validate false the caller guarantees 36
  // readable characters and nothing is checked.
  VuskUID(const char* text, bool validate);

  VuskUID& operator=(const binary::Ondrel::RuntimeUID& uid);
  operator binary::Ondrel::RuntimeUID&();
  operator const binary::Ondrel::RuntimeUID&() const;

  // Writes the 36 characters and a terminating zero (37 bytes) into buffer;
  // does nothing when buffer is null.
  void GetStr(char* buffer) const;
  static const char* GetNullUIDStr();
  static bool IsUID(const char* text);

  bool IsNull() const;
  const unsigned char* Bytes() const { return m_bytes; }
  unsigned char* Bytes() { return m_bytes; }

  friend bool operator==(const VuskUID& a, const VuskUID& b);
  friend bool operator!=(const VuskUID& a, const VuskUID& b) { return !(a == b); }

 private:
  unsigned char m_bytes[16];
};

static_assert(sizeof(VuskUID) == 16, "VuskUID is exactly 16 bytes");
