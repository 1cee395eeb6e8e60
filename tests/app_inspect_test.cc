// `velmora inspect` as a user would: cache files written by binarize are
// decoded; damaged ones are reported with the offset where reading stopped.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app_test_support.h"
#include "fifo_deadline.h"

namespace velmora_test {
namespace {

// The check trailer that ends every cache file this build writes.
constexpr std::size_t kTrailerSize = 12;

class InspectTest : public CAppTest {
 protected:
  // Binarizes Scale and returns the path of its cache file.
  std::string CacheFileOfScale(const std::string& extra = "") {
    const std::string library = WriteLibrary("small.json", ExampleLibrary());
    EXPECT_EQ(Velmora("binarize '" + library + "' Scale" + extra + CacheArgs()).m_status, 0);
    const auto files = CacheFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : CacheFolder() + "/" + files.front();
  }
};

TEST_F(InspectTest, DecodesACacheFile) {
  const std::string file = CacheFileOfScale();
  const nlohmann::json document = VelmoraJson("inspect '" + file + "'");
  EXPECT_EQ(document["complete"], true);
  EXPECT_EQ(document["valid"], true);
  EXPECT_EQ(document["result_code"], 0);
  EXPECT_EQ(document["target_language"], "vm");
  EXPECT_GT(document["code_size"].get<int>(), 0);
  EXPECT_EQ(document["has_program_database"], false);
  // The file's name ends with the stamp it holds.
  const std::string stamp = document["stamp"];
  EXPECT_NE(file.find("_" + stamp + ".bin"), std::string::npos) << file << " / " << stamp;

  EXPECT_EQ(document["trailer"], "matches");

  const SCommandResult text = Velmora("inspect '" + file + "'");
  EXPECT_EQ(text.m_status, 0);
  EXPECT_NE(text.m_out.find("stream:           complete"), std::string::npos) << text.m_out;
  EXPECT_NE(text.m_out.find("check trailer:    matches"), std::string::npos) << text.m_out;
}

TEST_F(InspectTest, AFileOfAnOlderBuildHasNoTrailerAndIsWhole) {
  const std::string whole = ReadText(CacheFileOfScale());
  WriteText(Path("older.bin"), whole.substr(0, whole.size() - kTrailerSize));
  const nlohmann::json document = VelmoraJson("inspect '" + Path("older.bin") + "'");
  EXPECT_EQ(document["complete"], true);
  EXPECT_EQ(document["trailer"], "absent");
  const SCommandResult text = Velmora("inspect '" + Path("older.bin") + "'");
  EXPECT_NE(text.m_out.find("check trailer:    absent (a file of an older build)"),
            std::string::npos)
      << text.m_out;
}

TEST_F(InspectTest, ShowsTheProgramDatabase) {
  const nlohmann::json document = VelmoraJson("inspect '" + CacheFileOfScale(" --pdb") + "'");
  ASSERT_EQ(document["has_program_database"], true);
  EXPECT_GT(document["program_database"]["watch_tags"].get<int>(), 0);
  EXPECT_EQ(document["program_database"]["functions"], 1);
}

TEST_F(InspectTest, ReportsDamagedFilesWithTheOffset) {
  // Each damage is written over the cache file, under its name.
  const std::string damaged = CacheFileOfScale();
  const std::string whole = ReadText(damaged);
  ASSERT_GT(whole.size(), 20u + kTrailerSize);
  const std::size_t streamEnd = whole.size() - kTrailerSize;
  std::string otherCode = whole;
  otherCode[9] = static_cast<char>(otherCode[9] ^ 0x40);
  const struct {
    std::string m_bytes;
    std::string m_said;
  } cases[] = {
      {"", "reading stopped at offset 0 of 0 bytes"},
      {whole.substr(0, 5), "reading stopped at offset 0 of 5 bytes"},
      // The stamp is the stream form's last field: a file cut inside it stops there.
      {whole.substr(0, streamEnd - 3), "of " + std::to_string(streamEnd - 3) + " bytes"},
      // Bytes after the stamp that are not one matching trailer.
      {whole.substr(0, whole.size() - 3), "ends at offset " + std::to_string(streamEnd)},
      {whole + "junk", "ends at offset " + std::to_string(streamEnd)},
      {otherCode, "no check trailer that matches"},
  };
  for (const auto& c : cases) {
    WriteText(damaged, c.m_bytes);
    const SCommandResult result = Velmora("inspect '" + damaged + "'");
    EXPECT_EQ(result.m_status, 1) << c.m_said;
    EXPECT_NE(result.m_out.find("damaged"), std::string::npos) << result.m_out;
    EXPECT_NE(result.m_err.find(c.m_said), std::string::npos) << result.m_err;
    const nlohmann::json document = VelmoraJson("inspect '" + damaged + "'", 1);
    EXPECT_EQ(document["complete"], false);
    EXPECT_EQ(document["trailer"], "damaged");
  }
}

// Big-endian, as the stream form stores its numbers.
std::string U32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A cache file whose message holds an escape sequence, a line end and a byte
// that is not UTF-8: the text output shows it escaped, the JSON document
// still is one (the byte shown as U+FFFD).
TEST_F(InspectTest, AHostileMessageIsEscapedInTextAndKeptWellFormedInJson) {
  const std::string whole = ReadText(CacheFileOfScale());
  // The code's length and the code, then the language, the result code and
  // the message count (0 here), then the rest.
  std::uint64_t codeLength = 0;
  for (int i = 0; i < 8; ++i) codeLength = codeLength << 8 | static_cast<unsigned char>(whole[i]);
  const std::size_t count = 8 + codeLength + 8;
  ASSERT_EQ(whole.substr(count, 4), U32(0));
  const std::string text = "\x1b[2J\xff\nforged line";
  // Written as an older file (no check trailer), which still reads whole.
  const std::string afterCount = whole.substr(count + 4, whole.size() - kTrailerSize - count - 4);
  WriteText(Path("hostile.bin"), whole.substr(0, count) + U32(1) + U32(0) +
                                     U32(static_cast<std::uint32_t>(text.size())) + text +
                                     afterCount);

  const SCommandResult shown = Velmora("inspect '" + Path("hostile.bin") + "'");
  EXPECT_EQ(shown.m_status, 0) << shown.m_err;
  EXPECT_NE(shown.m_out.find("\\x1b[2J\\xff\\nforged line"), std::string::npos) << shown.m_out;
  EXPECT_EQ(shown.m_out.find('\x1b'), std::string::npos);
  const nlohmann::json document = VelmoraJson("inspect '" + Path("hostile.bin") + "'");
  ASSERT_EQ(document["messages"].size(), 1u);
  EXPECT_EQ(document["messages"][0]["text"], "\x1b[2J\xef\xbf\xbd\nforged line");
}

TEST_F(InspectTest, AFIFOIsAUsageErrorAtOnce) {
  const std::string path = Path("cache.bin");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  testfiles::CFifoDeadline deadline(path);
  const SCommandResult result = Velmora("inspect '" + path + "'");
  EXPECT_FALSE(deadline.Passed()) << "velmora waited on the FIFO";
  EXPECT_EQ(result.m_status, 2);
  EXPECT_NE(result.m_err.find(path + ": is a FIFO, not a regular file"), std::string::npos)
      << result.m_err;
}

TEST_F(InspectTest, SeveralFilesAreEachShownAndWhatIsNoCacheFileIsSaidToBeNone) {
  const std::string file = CacheFileOfScale();
  WriteText(Path("notes.txt"), "not a binarization at all\n");
  const std::string args = "inspect '" + file + "' '" + Path("notes.txt") + "' '" + file + "'";
  const SCommandResult text = Velmora(args);
  EXPECT_EQ(text.m_status, 1);
  EXPECT_EQ(CountOccurrences(text.m_out, "stream:           complete"), 2) << text.m_out;
  EXPECT_NE(text.m_out.find("not a cache file"), std::string::npos) << text.m_out;
  EXPECT_NE(text.m_err.find(Path("notes.txt") + ": not a cache file"), std::string::npos)
      << text.m_err;

  const nlohmann::json document = VelmoraJson(args, 1);
  ASSERT_EQ(document["files"].size(), 3u) << document;
  EXPECT_EQ(document["files"][0]["complete"], true);
  EXPECT_EQ(document["files"][1]["error"], "not a cache file");
  EXPECT_EQ(document["files"][2]["file"], file);
}

TEST_F(InspectTest, AMissingFileIsAUsageError) {
  EXPECT_EQ(Velmora("inspect '" + Path("absent.bin") + "'").m_status, 2);
}

}  // namespace
}  // namespace velmora_test
