// Why `velmora binarize` compiled each item: `--explain` beside each
// compiled item, and `miss_reason` in the JSON document, for an edit of a
// value item, the first compile, a damaged file, caching off, and damaged
// or missing explanation records (which only make the reason say less).

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace velmora_test {
namespace {

using nlohmann::json;

const char* const kGain = "6F1C2A10-0000-4000-8000-000000000001";
const char* const kOffset = "6F1C2A10-0000-4000-8000-000000000002";

class ExplainTest : public CAppTest {
 protected:
  void SetUp() override {
    CAppTest::SetUp();
    m_edited = ExampleLibrary();
    m_path = WriteLibrary("small.json", m_edited);
  }

  // Gives the value item another number, in the library file.
  void Edit(const std::string& value) {
    for (auto& item : m_edited["items"]) {
      if (item["name"] == value)
        item["value"]["number"] = item["value"]["number"].get<double>() + 1;
    }
    WriteLibrary("small.json", m_edited);
  }
  std::string Binarize() const { return "binarize '" + m_path + "'" + CacheArgs(); }

  // The path in the cache folder of the compound's file with that extension.
  std::string CacheEntry(const std::string& compound, const std::string& extension) const {
    for (const auto& entry : boost::filesystem::directory_iterator(CacheFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("COMPOUND_" + compound + "_", 0) == 0 && entry.path().extension() == extension)
        return entry.path().string();
    }
    ADD_FAILURE() << "no " << extension << " file of " << compound;
    return Path("missing");
  }

  json m_edited;
  std::string m_path;
};

// The line the command printed for the item.
std::string LineOf(const std::string& output, const std::string& item) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(item + ": ", 0) == 0) return line;
  }
  return "(no line for " + item + ")";
}

const json& ItemOf(const json& document, const std::string& name) {
  for (const auto& item : document["items"]) {
    if (item["name"] == name) return item;
  }
  static const json none;
  ADD_FAILURE() << "no item " << name;
  return none;
}

struct SEditCase {
  const char* m_value;
  const char* m_uid;
  std::vector<std::string> m_recompiled;
  std::vector<std::string> m_served;
};

void PrintTo(const SEditCase& c, std::ostream* out) { *out << c.m_value; }

class ExplainEditTest : public ExplainTest, public ::testing::WithParamInterface<SEditCase> {};

TEST_P(ExplainEditTest, NamesTheEditedValueItemBesideEachCompoundItRecompiles) {
  const SEditCase& c = GetParam();
  ASSERT_EQ(Velmora(Binarize()).m_status, 0);
  Edit(c.m_value);
  const SCommandResult text = Velmora(Binarize() + " --explain");
  ASSERT_EQ(text.m_status, 0) << text.m_err;
  const std::string change = std::string(c.m_value) + " [" + c.m_uid + "] edited";
  for (const std::string& name : c.m_recompiled) {
    const std::string line = LineOf(text.m_out, name);
    EXPECT_EQ(line.rfind(name + ": compiled (", 0), 0u) << line;
    EXPECT_NE(line.find("ms): changed since its cached file was written: " + change),
              std::string::npos)
        << line;
    EXPECT_EQ(line.size() - line.rfind(change), change.size()) << "more than one change: " << line;
  }
  for (const std::string& name : c.m_served)
    EXPECT_EQ(LineOf(text.m_out, name), name + ": from cache");

  Edit(c.m_value);
  const json document = VelmoraJson(Binarize());
  for (const std::string& name : c.m_recompiled) {
    const json& reason = ItemOf(document, name)["miss_reason"];
    EXPECT_EQ(reason["kind"], "changed") << name;
    EXPECT_EQ(reason["changes_known"], true) << name;
    EXPECT_EQ(reason["changes"],
              json::parse(R"([{"change": "edited", "name": ")" + std::string(c.m_value) +
                          R"(", "id": ")" + c.m_uid + R"("}])"))
        << name;
    EXPECT_EQ(reason["tool_changes"], json::array()) << name;
    EXPECT_NE(reason["text"].get<std::string>().find(change), std::string::npos) << name;
  }
  for (const std::string& name : c.m_served) {
    EXPECT_FALSE(ItemOf(document, name).contains("miss_reason")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ValueItems, ExplainEditTest,
    ::testing::Values(SEditCase{"Gain", kGain, {"Scale", "ClampedScale"}, {}},
                      SEditCase{"Offset", kOffset, {"ClampedScale"}, {"Scale"}}),
    [](const ::testing::TestParamInfo<SEditCase>& info) { return info.param.m_value; });

// An item that left the closure and the library has no name any more: it
// is shown by its uid alone.
TEST_F(ExplainTest, AnItemGoneFromTheLibraryIsShownByItsUid) {
  ASSERT_EQ(Velmora(Binarize()).m_status, 0);
  json items = json::array();
  for (auto& item : m_edited["items"]) {
    if (item["name"] == "Offset") continue;
    if (item["name"] == "ClampedScale") {
      for (auto& node : item["graph"]["nodes"]) {
        if (node["id"] == "offset") node["ref"] = kGain;
      }
    }
    items.push_back(item);
  }
  m_edited["items"] = items;
  WriteLibrary("small.json", m_edited);
  const SCommandResult text = Velmora(Binarize() + " --explain");
  ASSERT_EQ(text.m_status, 0) << text.m_err;
  EXPECT_NE(LineOf(text.m_out, "ClampedScale")
                .find(": changed since its cached file was written: ClampedScale "
                      "[6F1C2A10-0000-4000-8000-000000000011] edited, [" +
                      std::string(kOffset) + "] removed"),
            std::string::npos)
      << text.m_out;
}

// After a first run into an empty cache, something happens to the cache (or the command is run
// without it); the next run serves and compiles what a run with whole
// records would, and each compiled item says why. "cache": served from it.
TEST_F(ExplainTest, EveryOtherReasonAndRecordsThatOnlySayLess) {
  struct SCase {
    const char* m_what;
    std::function<void()> m_before;
    const char* m_args;
    std::map<std::string, std::string> m_kinds;
  };
  const auto damageRecord = [this](const std::string& compound) {
    const std::string path = CacheEntry(compound, ".explain");
    std::string bytes = ReadText(path);
    bytes[bytes.size() / 2] ^= 0x10;
    WriteText(path, bytes);
  };
  const SCase cases[] = {
      {"first compile",
       [this] { boost::filesystem::remove_all(CacheRoot()); },
       "",
       {{"Scale", "not_cached"}, {"ClampedScale", "not_cached"}}},
      {"damaged file",
       [this] {
         const std::string path = CacheEntry("Scale", ".bin");
         const std::string bytes = ReadText(path);
         WriteText(path, bytes.substr(0, bytes.size() / 2));
       },
       "",
       {{"Scale", "damaged"}, {"ClampedScale", "cache"}}},
      {"caching off",
       [] {},
       " --no-cache",
       {{"Scale", "caching_off"}, {"ClampedScale", "caching_off"}}},
      {"damaged records",
       [&] { damageRecord("Scale"), damageRecord("ClampedScale"); },
       "",
       {{"Scale", "cache"}, {"ClampedScale", "cache"}}},
      {"damaged record, then an edit",
       [&] {
         damageRecord("ClampedScale");
         Edit("Offset");
       },
       "",
       {{"Scale", "cache"}, {"ClampedScale", "changed"}}},
      {"missing record, then an edit",
       [&] {
         boost::filesystem::remove(CacheEntry("ClampedScale", ".explain"));
         Edit("Offset");
       },
       "",
       {{"Scale", "cache"}, {"ClampedScale", "not_cached"}}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_what);
    boost::filesystem::remove_all(CacheRoot());
    ASSERT_EQ(Velmora(Binarize()).m_status, 0);
    c.m_before();
    const json document = VelmoraJson(Binarize() + c.m_args);
    for (const auto& [name, kind] : c.m_kinds) {
      const json& item = ItemOf(document, name);
      if (kind == "cache") {
        EXPECT_EQ(item["origin"], "cache") << name;
        continue;
      }
      EXPECT_EQ(item["origin"], "compilation") << name;
      EXPECT_EQ(item["miss_reason"]["kind"], kind) << name;
      // Without a whole record nothing is said of what changed.
      EXPECT_EQ(item["miss_reason"]["changes_known"], false) << name;
      EXPECT_EQ(item["miss_reason"]["changes"], json::array()) << name;
    }
  }
}

}  // namespace
}  // namespace velmora_test
