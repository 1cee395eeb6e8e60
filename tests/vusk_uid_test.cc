/*
 * Pins down the byte layout and text form of VuskUID. The tests build one identifier from
 * integers, single bytes, text and the runtime types, and compare the results through Bytes,
 * equality or the Text helper. The constructor's second argument selects validation: with true,
 * malformed text gives the null identifier, and with false it is decoded as it stands.
 */
#include "identifiers/vusk_uid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const VuskUID& uid) {
  // Holds 32 digits, 4 dashes and the terminator.
  char buffer[37];
  uid.GetStr(buffer);
  return buffer;
}

const char kCanonical[] = "12345678-9ABC-DEF0-0123-456789ABCDEF";

TEST(VuskUID, FieldsAreStoredMostSignificantByteFirst) {
  const VuskUID uid(0x12345678u, 0x9ABC, 0xDEF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF);
  // All sixteen values differ, so any swapped pair of bytes would show. The first field,
  // 0x12345678, must give 12 34 56 78 whatever the host's byte order.
  const unsigned char expected[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(uid.Bytes()[k], expected[k]) << "byte " << k;
  EXPECT_EQ(Text(uid), kCanonical);
  EXPECT_EQ(VuskUID(0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89,
                    0xAB, 0xCD, 0xEF),
            uid);
}

TEST(VuskUID, TextRoundTripIgnoresCaseAndPrintsUpperCase) {
  const VuskUID upper(kCanonical, true);
  const VuskUID lower("12345678-9abc-def0-0123-456789abCDef", true);
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(Text(lower), kCanonical);
}

TEST(VuskUID, IsUIDAcceptsOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {kCanonical, true},
      {"12345678-9abc-DEF0-0123-456789abcdef", true},
      {"{12345678-9ABC-DEF0-0123-456789ABCDEF}", false},
      {"12345678-9ABC-DEF0-0123-456789ABCDEF ", false},
      {" 12345678-9ABC-DEF0-0123-456789ABCDEF", false},
      {"12345678-9ABC-DEF0-0123-456789ABCDE", false},    // 35 characters
      {"12345678-9ABC-DEF0-0123-456789ABCDEF0", false},  // 37 characters
      {"1234567-89ABC-DEF0-0123-456789ABCDEF", false},   // first dash moved left
      {"123456789-ABC-DEF0-0123-456789ABCDEF", false},   // first dash moved right
      {"12345678_9ABC_DEF0_0123_456789ABCDEF", false},
      {"G2345678-9ABC-DEF0-0123-456789ABCDEF", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // The null case needs a substitute here, since streaming a null char pointer is undefined.
    EXPECT_EQ(VuskUID::IsUID(c.text), c.valid) << (c.text ? c.text : "(null)");
    if (!c.valid) {
      // Validated construction must agree with IsUID: what it refuses becomes the null identifier.
      EXPECT_EQ(Text(VuskUID(c.text ? c.text : "", true)), VuskUID::GetNullUIDStr());
    }
  }
}

TEST(VuskUID, NullIdentifier) {
  EXPECT_STREQ(VuskUID::GetNullUIDStr(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(Text(VuskUID()), VuskUID::GetNullUIDStr());
  EXPECT_TRUE(VuskUID().IsNull());
  EXPECT_FALSE(VuskUID(kCanonical, true).IsNull());
}

TEST(VuskUID, UnvalidatedDecodingIgnoresSeparatorsAndMapsBadDigits) {
  // The characters at the four dash positions are skipped without being checked, so x, y, z and #
  // do no harm.
  EXPECT_EQ(VuskUID("12345678x9ABCyDEF0z0123#456789ABCDEF", false), VuskUID(kCanonical, true));
  // An invalid high digit gives a high nibble of F; an invalid low digit FF.
  EXPECT_EQ(VuskUID("G2345678-9ABC-DEF0-0123-456789ABCDEF", false).Bytes()[0], 0xF2);
  EXPECT_EQ(VuskUID("1G345678-9ABC-DEF0-0123-456789ABCDEF", false).Bytes()[0], 0xFF);
}

TEST(VuskUID, RuntimeTypesShareTheLayout) {
  const VuskUID uid(kCanonical, true);
  const binary::Ondrel::RuntimeUID& runtime = uid;
  // Equal addresses prove that the reference views the identifier's own bytes and not a converted
  // temporary.
  EXPECT_EQ(static_cast<const void*>(&runtime), static_cast<const void*>(uid.Bytes()));
  EXPECT_EQ(VuskUID(runtime), uid);

  ondrel::runtime::Array<unsigned char, 16> array{};
  for (int k = 0; k < 16; ++k) array[k] = uid.Bytes()[k];
  EXPECT_EQ(VuskUID(array), uid);

  VuskUID assigned;
  // Kept apart from the declaration so that assignment is exercised; an initializer would call a
  // constructor.
  assigned = runtime;
  EXPECT_EQ(assigned, uid);
}

}  // namespace
