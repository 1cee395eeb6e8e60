// `velmora --module` with the value-text module of examples/sdk, built
// against the installed SDK: value items are binarized, cached and reported
// beside the compounds, through the installed plug-in.

#include <cstdio>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "app_watch_process.h"

namespace velmora_test {
namespace {

// Runs the command with a plug-in and a module over the example library and checks that value
// items are compiled, cached and reported like compounds. The binarize tests build on order: one
// run fills the cache, the next is served from it, and an edit then recompiles only what depends
// on the edited value. The watch test passes its arguments as a list, so it repeats the options
// that ModuleArgs gives as a string.
class ModuleTest : public CAppTest {
 protected:
  // The two macros must be string literals, as they are joined to their neighbours at compile
  // time. The single quotes keep a path with spaces one argument.
  std::string ModuleArgs() const {
    return CacheArgs() + " --plugin '" VELMORA_SDK_PLUGIN "' --module '" VELMORA_SDK_MODULE "'";
  }
  // Cuts each matching file name at the first underscore after the prefix, so "VALUE_Gain_" and
  // whatever follows becomes "VALUE_Gain". Several files of one item collapse into one entry of
  // the set.
  std::set<std::string> CachedWithPrefix(const std::string& prefix) const {
    std::set<std::string> names;
    for (const std::string& name : CacheFiles()) {
      // The size is tested first because size() - 4 would wrap around for a shorter name and make
      // substr throw.
      if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bin") {
        names.insert(name.substr(0, name.find('_', prefix.size())));
      }
    }
    return names;
  }
};

TEST_F(ModuleTest, ValueItemsAreBinarizedCachedAndReportedBesideCompounds) {
  nlohmann::json library = ExampleLibrary();
  const std::string path = WriteLibrary("small.json", library);

  const nlohmann::json first = VelmoraJson("binarize '" + path + "'" + ModuleArgs());
  EXPECT_EQ(ItemsFrom(first, "compilation"),
            (std::set<std::string>{"Gain", "Offset", "Scale", "ClampedScale"}));
  for (const auto& item : first["items"]) {
    const bool value = item["name"] == "Gain" || item["name"] == "Offset";
    EXPECT_EQ(item["type"], value ? "ValueItem" : "Compound") << item;
    EXPECT_EQ(item["status"], "up_to_date") << item;
  }
  EXPECT_EQ(CachedWithPrefix("VALUE_"), (std::set<std::string>{"VALUE_Gain", "VALUE_Offset"}));

  // Served from the module's cache files, and said so in text.
  const SCommandResult second = Velmora("binarize '" + path + "'" + ModuleArgs());
  EXPECT_EQ(second.m_status, 0) << second.m_err;
  EXPECT_NE(second.m_out.find("Gain: from cache"), std::string::npos) << second.m_out;
  EXPECT_NE(second.m_out.find("4 items: 0 compiled, 4 from cache"), std::string::npos)
      << second.m_out;

  // An edit of Gain compiles Gain and the compounds that read it, not Offset.
  SetValue(library, "Gain", 4.0);
  WriteLibrary("small.json", library);
  const nlohmann::json third = VelmoraJson("binarize '" + path + "'" + ModuleArgs());
  EXPECT_EQ(ItemsFrom(third, "compilation"),
            (std::set<std::string>{"Gain", "Scale", "ClampedScale"}));
  EXPECT_EQ(ItemsFrom(third, "cache"), (std::set<std::string>{"Offset"}));
}

TEST_F(ModuleTest, AValueItemCanBeNamedOnlyWithTheModule) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  const nlohmann::json named = VelmoraJson("binarize '" + path + "' Offset" + ModuleArgs());
  // Must stop the test on failure, since indexing an empty const array below is undefined.
  ASSERT_EQ(named["items"].size(), 1u) << named;
  EXPECT_EQ(named["items"][0]["name"], "Offset");

  // The plug-in is still passed, so the missing module is what makes naming Offset an error.
  const SCommandResult without = Velmora("binarize '" + path + "' Offset" + CacheArgs() +
                                         " --plugin '" VELMORA_SDK_PLUGIN "'");
  EXPECT_EQ(without.m_status, 2);
  EXPECT_NE(without.m_err.find("is a value item, not a compound"), std::string::npos)
      << without.m_err;
}

TEST_F(ModuleTest, WatchServesValueItemsAndFollowsTheirEdits) {
  const std::string path = WriteLibrary("small.json", ExampleLibrary());
  CWatchProcess watch({"watch", path, "--cache-root", CacheRoot(), "--plugin", VELMORA_SDK_PLUGIN,
                       "--module", VELMORA_SDK_MODULE, "--json"});
  bool found = false;
  auto events = watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  EXPECT_EQ(CompiledEvents(events),
            (std::vector<std::string>{"ClampedScale", "Gain", "Offset", "Scale"}));

  nlohmann::json library = ExampleLibrary();
  SetValue(library, "Offset", -4.0);
  // The new text is written beside the library and renamed over it, so the watching process can't
  // read a half-written file.
  WriteText(path + ".tmp", library.dump(2));
  ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
  events = watch.ReadEventsUntil("ready", found);
  ASSERT_TRUE(found);
  // Scale is absent because it does not read Offset.
  EXPECT_EQ(CompiledEvents(events), (std::vector<std::string>{"ClampedScale", "Offset"}));
  EXPECT_EQ(watch.Interrupt(), 0);
}

}  // namespace
}  // namespace velmora_test
