// `velmora inspect` as a user would: cache files written by binarize are
// decoded; damaged ones are reported with the offset where reading stopped.

#include <string>

#include "app_test_support.h"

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
  const std::string whole = ReadText(CacheFileOfScale());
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
    WriteText(Path("damaged.bin"), c.m_bytes);
    const SCommandResult result = Velmora("inspect '" + Path("damaged.bin") + "'");
    EXPECT_EQ(result.m_status, 1) << c.m_said;
    EXPECT_NE(result.m_out.find("damaged"), std::string::npos) << result.m_out;
    EXPECT_NE(result.m_err.find(c.m_said), std::string::npos) << result.m_err;
    const nlohmann::json document = VelmoraJson("inspect '" + Path("damaged.bin") + "'", 1);
    EXPECT_EQ(document["complete"], false);
    EXPECT_EQ(document["trailer"], "damaged");
  }
}

TEST_F(InspectTest, AMissingFileIsAUsageError) {
  EXPECT_EQ(Velmora("inspect '" + Path("absent.bin") + "'").m_status, 2);
}

}  // namespace
}  // namespace velmora_test
