// Hostile library files: every text the loader cannot take must be refused
// with a LibraryFileError that names the file, never with another exception
// or a crash, and what it refuses changes nothing.

#include <gtest/gtest.h>

#include <string>

#include "datamodel/library_file.h"

namespace {

using ondrel::datamodel::LibraryFileError;
namespace LibraryFile = ondrel::datamodel::LibraryFile;

std::string ValueLibrary(const std::string& number) {
  return R"({"library": "l", "items": [{"id": "v", "name": "v", "kind": "value",
             "value": {"type": "float", "number": )" +
         number + "}}]}";
}

TEST(HostileLibraryFileTest, RefusedTextsGiveALibraryFileErrorNamingTheFile) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a number beyond the range of a double", ValueLibrary("2e308")},
      {"a negative number beyond the range", ValueLibrary("-1e999")},
      {"deeply nested arrays", std::string(100000, '[') + std::string(100000, ']')},
      {"invalid UTF-8 in a name",
       "{\"library\": \"l\", \"items\": [{\"id\": \"v\", \"name\": \"\xff\xfe\"}]}"},
      {"a NUL byte in the text", std::string("{\"library\": \"l\"\0, \"items\": []}", 31)},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      LibraryFile::Parse(c.text, "hostile.json");
      ADD_FAILURE() << "accepted";
    } catch (const LibraryFileError& error) {
      EXPECT_NE(std::string(error.what()).find("hostile.json"), std::string::npos) << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "not a LibraryFileError: " << error.what();
    }
  }
}

TEST(HostileLibraryFileTest, TheLargestFiniteNumbersStillLoadAndRoundTrip) {
  // An integer beyond 64 bits reads as the nearest double.
  for (const char* number : {"1.7976931348623157e308", "-1.7976931348623157e308", "5e-324",
                             "123456789012345678901234567890"}) {
    SCOPED_TRACE(number);
    const auto content = LibraryFile::Parse(ValueLibrary(number), "edge.json");
    ASSERT_EQ(content.m_items.size(), 1u);
    EXPECT_EQ(LibraryFile::Parse(LibraryFile::Format(content), "again.json").m_items[0].m_value,
              content.m_items[0].m_value);
  }
}

}  // namespace
