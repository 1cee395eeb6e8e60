// The check trailer of cache files: its bytes, and what a reader makes of
// files with a trailer, without one, and damaged anywhere.

#include "results/cache_file_trailer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ondrel::compiler::AppendCacheFileTrailer;
using ondrel::compiler::ClassifyCacheFile;
using ondrel::compiler::ECacheFileCheck;
using ondrel::compiler::FindCacheFileBody;
using ondrel::compiler::kCacheFileTrailerSize;
using Bytes = std::vector<unsigned char>;

// What a reader concludes when the stream form is `streamSize` bytes long
// (a real decoder stops after the stamp, wherever the bytes end).
ECacheFileCheck Check(const Bytes& file, std::size_t streamSize) {
  const auto body = FindCacheFileBody(file.data(), file.size());
  const bool decoded = streamSize <= body.m_streamSize;
  return ClassifyCacheFile(body, decoded, decoded ? streamSize : body.m_streamSize);
}

TEST(CacheFileTrailerTest, IsTheMagicAndTheBigEndianXxh3OfWhatComesBefore) {
  Bytes empty;
  AppendCacheFileTrailer(empty);
  // XXH3-64 of no bytes, seed 0, is 2D06800538D394C2.
  EXPECT_EQ(empty, (Bytes{'V', 'C', 'K', '1', 0x2D, 0x06, 0x80, 0x05, 0x38, 0xD3, 0x94, 0xC2}));

  Bytes file = {1, 2, 3, 4, 5};
  AppendCacheFileTrailer(file);
  ASSERT_EQ(file.size(), 5 + kCacheFileTrailerSize);
  const auto body = FindCacheFileBody(file.data(), file.size());
  EXPECT_TRUE(body.m_trailerMatches);
  EXPECT_EQ(body.m_streamSize, 5u);
  EXPECT_EQ(Check(file, 5), ECacheFileCheck::eTrailerMatches);
}

TEST(CacheFileTrailerTest, FilesWithoutATrailerAreReadAsBefore) {
  const Bytes older(40, 0x5A);
  EXPECT_EQ(Check(older, older.size()), ECacheFileCheck::eNoTrailer);
  const Bytes tiny = {7};
  EXPECT_EQ(Check(tiny, 1), ECacheFileCheck::eNoTrailer);
}

TEST(CacheFileTrailerTest, EveryChangedByteAndEveryBadEndIsDamage) {
  Bytes good(64);
  for (std::size_t i = 0; i < good.size(); ++i) good[i] = static_cast<unsigned char>(i * 7);
  const std::size_t streamSize = good.size();
  AppendCacheFileTrailer(good);
  for (std::size_t at = 0; at < good.size(); ++at) {
    Bytes damaged = good;
    damaged[at] ^= 0x01;
    EXPECT_EQ(Check(damaged, streamSize), ECacheFileCheck::eDamaged) << "byte " << at;
  }

  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes junkAfter = good;
  junkAfter.push_back(0);
  const Bytes cut(good.begin(), good.end() - 1);
  Bytes twoTrailers = good;
  AppendCacheFileTrailer(twoTrailers);
  for (const Case& c : {Case{"one junk byte after the trailer", junkAfter},
                        Case{"a trailer cut short", cut}, Case{"a second trailer", twoTrailers}}) {
    EXPECT_EQ(Check(c.file, streamSize), ECacheFileCheck::eDamaged) << c.what;
  }
  const auto body = FindCacheFileBody(good.data(), good.size());
  EXPECT_EQ(ClassifyCacheFile(body, false, 0), ECacheFileCheck::eDamaged) << "no decode";
}

// A reader that takes every byte without moving (the base stream form):
// trusted on a matching trailer, and nothing tells its older files whole.
TEST(CacheFileTrailerTest, AReaderThatDoesNotMoveIsTrustedOnTheTrailerAlone) {
  Bytes file = {9, 8, 7};
  const Bytes older = file;
  AppendCacheFileTrailer(file);
  EXPECT_EQ(ClassifyCacheFile(FindCacheFileBody(file.data(), file.size()), true, 0),
            ECacheFileCheck::eTrailerMatches);
  file[0] ^= 1;
  EXPECT_EQ(ClassifyCacheFile(FindCacheFileBody(file.data(), file.size()), true, 0),
            ECacheFileCheck::eDamaged);
  EXPECT_EQ(ClassifyCacheFile(FindCacheFileBody(older.data(), older.size()), true, 0),
            ECacheFileCheck::eDamaged);
}

}  // namespace
