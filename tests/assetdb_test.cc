/*
 * Checks how asset content is hashed and how assets are looked up by id. Digests are compared with
 * known MD5 values or with a second hasher fed the expected bytes by hand. The database tests
 * store such digests as asset content and read them back through handles, which pair an instance
 * with a cache index. The remaining tests cover the text form and order of object ids and a file
 * existence probe.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/asset_database.h"
#include "assetdb/db_object_id.h"
#include "assetdb/hasher.h"
#include "assetdb/os_utils.h"

namespace {

// Writes the 16 bytes in order, high half first, as lower-case digits: byte 0xd4 gives 13 and 4,
// so "d4".
std::string Hex(const VuskUID& uid) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[uid.Bytes()[i] >> 4];
    text += kDigits[uid.Bytes()[i] & 15];
  }
  return text;
}

// Input can enter through the constructor or through Append. Splitting a text between the two must
// not change its digest: ("abc", "") and ("", "abc") agree.
VuskUID DigestOf(const std::string& seed, const std::string& appended) {
  mox4::Hasher hasher(seed);
  hasher.Append(appended.data(), appended.size());
  return hasher.ComputeMD5();
}

// AddAsset is given IAsset handles while the database returns IValueAsset ones. The index goes
// through AssignCast together with the instance, so that a null handle converts to a null one.
mox4::MOXHandle<mox4::IAsset> AsAsset(const mox4::MOXHandle<mox4::IValueAsset>& value) {
  return mox4::MOXHandleSpecializedBase<mox4::IAsset>(
      mox4::AssignCast(value.GetCacheIndex(), value.GetInstance()), value.GetInstance());
}

TEST(HasherTest, MatchesKnownMd5Digests) {
  struct Case {
    const char* seed;
    const char* appended;
    const char* md5;
  };
  const Case cases[] = {
      {"", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "", "900150983cd24fb0d6963f7d28e17f72"},
      {"", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox ", "jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"message ", "digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(DigestOf(c.seed, c.appended)), c.md5) << c.seed << "|" << c.appended;
  }
}

// Hashers reuse the states of those that ended on their thread: one left
// unfinished, one alive beside another, and more of them than are kept
// each give the digest of their own input.
TEST(HasherTest, HashersAliveTogetherOrLeftUnfinishedKeepTheirInputApart) {
  {
    // Goes out of scope with input pending and no digest taken; none of that input may show up in
    // the hashers that follow.
    mox4::Hasher unfinished("junk ");
    unfinished.Append("more junk", 9);
  }
  // Stays alive while DigestOf starts and finishes another hasher, then takes the rest of its own
  // input.
  mox4::Hasher outer("The quick brown fox ");
  EXPECT_EQ(Hex(DigestOf("", "abc")), "900150983cd24fb0d6963f7d28e17f72");
  outer.Append("jumps over the lazy dog", 23);
  EXPECT_EQ(Hex(outer.ComputeMD5()), "9e107d9d372bb6826bd81d3542a419d6");

  std::vector<std::unique_ptr<mox4::Hasher>> many;
  // All eight exist before the first digest is taken, and neighbours differ in input, so a state
  // shared between two of them would give a wrong digest.
  for (int i = 0; i < 8; ++i) many.push_back(std::make_unique<mox4::Hasher>(i % 2 ? "abc" : ""));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Hex(many[i]->ComputeMD5()),
              i % 2 ? "900150983cd24fb0d6963f7d28e17f72" : "d41d8cd98f00b204e9800998ecf8427e");
  }
  // Ends all eight at once, so the last digest is computed after many states were released
  // together.
  many.clear();
  EXPECT_EQ(Hex(DigestOf("message ", "digest")), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(HasherTest, FinishedHasherRefusesMoreInput) {
  mox4::Hasher hasher("seed");
  hasher.ComputeMD5();
  // Computing the digest finishes the hasher: a second digest is refused just as further input is.
  EXPECT_THROW(hasher.ComputeMD5(), std::logic_error);
  EXPECT_THROW(hasher.Append("x", 1), std::logic_error);
}

TEST(HasherTest, AddAssetFeedsTheContentDigestOrTheNullMarker) {
  mox4::AssetDatabase database;
  const mox4::DbObjectId id("item-1");
  const VuskUID content = DigestOf("content", "");
  database.PutValueAsset(id, content);

  mox4::Hasher withAsset("seed");
  withAsset.AddAsset(AsAsset(database.GetValueAsset(id)), nullptr);
  mox4::Hasher withBytes("seed");
  // What an asset contributes is its 16 raw digest bytes, neither their hex text nor the object
  // id.
  withBytes.Append(content.Bytes(), 16);
  EXPECT_EQ(withAsset.ComputeMD5(), withBytes.ComputeMD5());

  mox4::Hasher withNull("seed");
  withNull.AddAsset(AsAsset(database.GetValueAsset(mox4::DbObjectId("unknown"))), nullptr);
  mox4::Hasher withMarker("seed");
  // The subtraction drops the terminating zero of the marker, which is not part of the hashed
  // input.
  withMarker.Append(mox4::Hasher::kNullAssetMarker, sizeof(mox4::Hasher::kNullAssetMarker) - 1);
  EXPECT_EQ(withNull.ComputeMD5(), withMarker.ComputeMD5());
}

TEST(AssetDatabaseTest, ValueAssetFollowsReplacementsAndRemoval) {
  mox4::AssetDatabase database;
  const mox4::DbObjectId id("a");
  EXPECT_TRUE(database.GetValueAsset(id).IsNull());
  EXPECT_EQ(database.GetValueAsset(id).GetCacheIndex(), mox4::kNullCacheIndex);

  // Another asset is stored first, so the index checks run with more than one entry in the
  // database.
  database.PutValueAsset(mox4::DbObjectId("other"), DigestOf("x", ""));
  database.PutValueAsset(id, DigestOf("v1", ""));
  // Held across the replacement below to show that storing a new digest does not alter the
  // instance already handed out.
  const mox4::MOXHandle<mox4::IValueAsset> first = database.GetValueAsset(id);
  database.PutValueAsset(id, DigestOf("v2", ""));
  const mox4::MOXHandle<mox4::IValueAsset> second = database.GetValueAsset(id);

  // A handle keeps the state it was given; the slot stays the same.
  EXPECT_EQ(first.GetInstance()->GetContentDigest(), DigestOf("v1", ""));
  EXPECT_EQ(second.GetInstance()->GetContentDigest(), DigestOf("v2", ""));
  EXPECT_EQ(first.GetCacheIndex(), second.GetCacheIndex());
  EXPECT_EQ(second.GetInstance()->GetObjectId(), id);

  database.RemoveValueAsset(id);
  EXPECT_TRUE(database.GetValueAsset(id).IsNull());
  // Removal makes the look-up null but the id keeps its slot: stored again, it returns at the
  // index it had at first.
  database.PutValueAsset(id, DigestOf("v3", ""));
  EXPECT_EQ(database.GetValueAsset(id).GetCacheIndex(), first.GetCacheIndex());
}

TEST(AssetConversionTest, NullHandleStaysNullThroughAssignCast) {
  const mox4::MOXHandle<mox4::IAsset> converted = AsAsset(mox4::MOXHandle<mox4::IValueAsset>());
  EXPECT_TRUE(converted.IsNull());
  EXPECT_EQ(converted.GetCacheIndex(), mox4::kNullCacheIndex);
}

TEST(DbObjectIdTest, TextFormsAndOrder) {
  const VuskUID uid("0123abcd-4567-89ab-cdef-0123456789ab", true);
  // Letters given in lower case come back in upper case, so ids built from a UID have one text
  // form.
  EXPECT_EQ(mox4::DbObjectId(uid).GetStr(), "0123ABCD-4567-89AB-CDEF-0123456789AB");
  EXPECT_EQ(mox4::DbObjectId(VuskUID()).GetStr(), VuskUID::GetNullUIDStr());
  EXPECT_EQ(mox4::DbObjectId("any text").GetStr(), "any text");
  // The cast selects the const char* constructor; a null pointer there gives an empty text.
  EXPECT_EQ(mox4::DbObjectId(static_cast<const char*>(nullptr)).GetStr(), "");
  EXPECT_TRUE(mox4::DbObjectId("a") < mox4::DbObjectId("b"));
  EXPECT_EQ(mox4::DbObjectId(std::string("a")), mox4::DbObjectId("a"));
}

TEST(OsUtilsTest, FileExists) {
  EXPECT_FALSE(OsUtils::FileExists(nullptr));
  EXPECT_FALSE(OsUtils::FileExists("/nonexistent/velmora/file"));
  const std::string path = ::testing::TempDir() + "velmora_os_utils_probe";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(OsUtils::FileExists(path.c_str()));
  // Besides cleaning up, removing the file shows that the answer follows the file system and is
  // not remembered from the call before.
  std::remove(path.c_str());
  EXPECT_FALSE(OsUtils::FileExists(path.c_str()));
}

}  // namespace
