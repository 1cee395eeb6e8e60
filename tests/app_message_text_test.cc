// How the command names items in the messages it prints: by name where the
// message has a uid of the library, but never a node's id, and by uid where
// the item has no name or is not in the library.

#include <gtest/gtest.h>

#include "datamodel/master_library.h"
#include "item_builders.h"
#include "velmora/message_text.h"

namespace velmora {
namespace {

TEST(MessageTextTest, ItemsAreNamedByTheirNamesWhereTheyHaveThem) {
  const auto library = ondrel::datamodel::CMasterItemLibrary::Create("names");
  library->BeginChanges();
  ondrel::datamodel::ItemData scale = testitems::Value("0A-scale", 1.0);
  scale.m_name = "Scale";
  library->AddItem(scale);
  ondrel::datamodel::ItemData nameless = testitems::Value("0A-nameless", 1.0);
  nameless.m_name.clear();
  library->AddItem(nameless);
  ondrel::datamodel::ItemData node = testitems::Value("q", 1.0);  // a uid like a node id
  node.m_name = "Q";
  library->AddItem(node);
  library->EndChanges();

  const struct {
    const char* m_text;
    const char* m_shown;
  } cases[] = {
      {"compound '0A-scale' node 'q': unknown operation 'x'",
       "compound 'Scale' node 'q': unknown operation 'x'"},
      {"instance cycle: 0A-scale -> 0A-nameless -> 0A-scale",
       "instance cycle: Scale -> 0A-nameless -> Scale"},
      {"references missing item '0A-gone'", "references missing item '0A-gone'"},
      {"chain too deep (from '0A-scale')", "chain too deep (from 'Scale')"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithItemNames(c.m_text, *library), c.m_shown) << c.m_text;
}

}  // namespace
}  // namespace velmora
