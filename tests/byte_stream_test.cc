/*
 * Checks that the output stream appends values to a byte vector in a fixed big-endian layout and
 * that the input stream reads them back. The bytes carry no type marks, so values must be read in
 * the order they were written. A read that lacks bytes fails without moving the position or
 * changing its target.
 */
#include "framework/byte_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Vusk::Tal::CInputStream;
using Vusk::Tal::COutputStream;

TEST(ByteStream, WritesBigEndian) {
  Bytes bytes;
  COutputStream<Bytes> out(bytes);
  ASSERT_TRUE(out.PutU8(0xAB));
  ASSERT_TRUE(out.PutBool(true));
  ASSERT_TRUE(out.PutU32(0x01020304u));
  ASSERT_TRUE(out.PutI32(-1));
  ASSERT_TRUE(out.PutU64(0x0102030405060708ull));
  ASSERT_TRUE(out.PutString("ab"));
  // The string is a four-byte count followed by its characters without a terminator, so "ab" takes
  // 6 of the 24 bytes.
  const Bytes expected = {0xAB, 0x01, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02,
                          0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x02, 'a',  'b'};
  EXPECT_EQ(bytes, expected);
}

TEST(ByteStream, RoundTrip) {
  Bytes bytes;
  COutputStream<Bytes> out(bytes);
  out.PutU32(7);
  out.PutI32(-123456);
  out.PutU64(~0ull);
  // The explicit length of 3 keeps the zero byte and the "y" after it.
  out.PutString(std::string("x\0y", 3));
  out.PutBool(false);

  CInputStream<Bytes> in(bytes);
  std::uint32_t u32 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  std::string s;
  bool flag = true;
  ASSERT_TRUE(in.GetU32(u32) && in.GetI32(i32) && in.GetU64(u64) && in.GetString(s) &&
              in.GetBool(flag));
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(i32, -123456);
  EXPECT_EQ(u64, ~0ull);
  EXPECT_EQ(s, std::string("x\0y", 3));
  EXPECT_FALSE(flag);
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST(ByteStream, ShortReadFailsAndKeepsPosition) {
  const Bytes bytes = {0x00, 0x00, 0x00, 0x05, 'a', 'b'};  // a string that claims 5 bytes
  CInputStream<Bytes> in(bytes);
  std::string s = "kept";
  EXPECT_FALSE(in.GetString(s));
  EXPECT_EQ(s, "kept");
  std::uint64_t u64 = 0;
  // Eight bytes are wanted and six exist, so this read fails too and must leave the count unread.
  EXPECT_FALSE(in.GetU64(u64));
  std::uint32_t u32 = 0;
  EXPECT_TRUE(in.GetU32(u32));  // the count itself is still there to read
  EXPECT_EQ(u32, 5u);
  EXPECT_EQ(in.GetPosition(), 4u);
}

TEST(ByteStream, BoolReadsAnyNonZeroAsTrue) {
  const Bytes bytes = {0x02};
  CInputStream<Bytes> in(bytes);
  bool flag = false;
  ASSERT_TRUE(in.GetBool(flag));
  EXPECT_TRUE(flag);
}

}  // namespace
