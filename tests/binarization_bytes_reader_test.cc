// What a bytes reader that reads vectors only does with an array.

#include "framework/binarization_bytes_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kesh::fwk::CBinarizationStamp;
using kesh::fwk::IBinarization;

class CVectorReader final : public kesh::fwk::IBinarizationBytesReader {
 public:
  YRSmartPointer<IBinarization> CreateFromBytes(std::vector<unsigned char>& bytes,
                                                const CBinarizationStamp&,
                                                std::size_t& end) override {
    m_read = bytes;
    end = 2;
    return YRSmartPointer<IBinarization>();
  }
  std::vector<unsigned char> m_read;
};

// It reads a copy of the array's first bytes, stops where it stops, and the
// array stays the caller's.
TEST(BinarizationBytesReader, AReaderOfVectorsReadsACopyOfTheArraysBytes) {
  CVectorReader reader;
  std::unique_ptr<unsigned char[]> array(new unsigned char[4]{1, 2, 3, 4});
  const unsigned char* first = array.get();
  std::size_t end = 0;
  EXPECT_FALSE(reader.CreateFromArray(array, 3, CBinarizationStamp(), end));
  EXPECT_EQ(reader.m_read, (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(array.get(), first);
}

}  // namespace
