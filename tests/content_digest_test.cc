// The content digest keys the cache: two contents that the compiler can tell
// apart must never share a digest (nor compare equal, since a reload edits
// only what compares unequal), and the digests of contents whose byte form
// was already unambiguous must stay as they were, so that stored cache files
// keep being found.

#include "datamodel/content_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "item_builders.h"

namespace {

using namespace ondrel::datamodel;
using testitems::MakeNode;

// The copy goes through memcpy so that the bit pattern arrives unchanged, including a NaN's
// payload, which no arithmetic expression or literal is sure to give. 0x7FF8000000000001 becomes a
// quiet NaN whose lowest payload bit is set.
double FromBits(std::uint64_t bits) {
  double number;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

// The number is held as a double whatever the type, so an int item built from -0.0 still carries
// the sign bit when it reaches the digest. The uid and name are fixed, so two such items differ
// only in their value.
ItemData ValueItem(ValueType type, double number) {
  ItemData item;
  item.m_uid = "v";
  item.m_name = "V";
  item.m_kind = ItemKind::kValue;
  item.m_value = Value{type, number};
  return item;
}

// Sets the type twice, on the node and inside its constant. A test that needs the two to disagree
// must overwrite one of them afterwards.
Node Const(const std::string& id, ValueType type, double number) {
  Node node = MakeNode(id, "const");
  node.m_type = type;
  node.m_constant = Value{type, number};
  return node;
}

ItemData CompoundItem(std::vector<Node> nodes) {
  ItemData item;
  item.m_uid = "c";
  item.m_name = "C";
  item.m_kind = ItemKind::kCompound;
  item.m_graph.m_nodes = std::move(nodes);
  return item;
}

// y = x / k, the constant k given.
ItemData Divide(double k) {
  Node x = MakeNode("x", "input");
  x.m_name = "x";
  Node div = MakeNode("q", "div");
  // Inputs name their source by node id and port, so "k" here has to match the id given to the
  // constant below, and "q" in the output has to match this node.
  div.m_inputs = {{"a", {"x", "value"}}, {"b", {"k", "value"}}};
  Node y = MakeNode("y", "output");
  y.m_name = "y";
  y.m_inputs = {{"value", {"q", "value"}}};
  return CompoundItem({x, Const("k", ValueType::kFloat, k), div, y});
}

// The kind is compared first, then only the part that this kind uses. Uid, name and tags are left
// out, so a renamed item still counts as the same content.
bool SameContent(const ItemData& a, const ItemData& b) {
  return a.m_kind == b.m_kind &&
         (a.m_kind == ItemKind::kValue ? a.m_value == b.m_value : a.m_graph == b.m_graph);
}

TEST(ContentDigestTest, ContentsTheCompilerTellsApartHaveDifferentDigests) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both types start as int and the next line changes only the constant's own, so this node
  // differs from a plain int constant in that one field.
  Node constantOfOtherType = Const("k", ValueType::kInt, 1);
  constantOfOtherType.m_constant.m_type = ValueType::kFloat;
  Node withInputs = MakeNode("n", "neg");
  withInputs.m_inputs = {{"a", {"k", "value"}}};
  Node shiftedInputs = MakeNode("n", "neg");
  shiftedInputs.m_inputs = {{"a", {"k.v", "alue"}}};
  Node named = MakeNode("a", "input");
  named.m_name = "b";
  Node refd = MakeNode("a", "input");
  refd.m_ref = "b";

  struct Case {
    const char* what;
    ItemData a, b;
  };
  // Each pair differs in one respect, so a failure points at one rule. Strings with a NUL are
  // built with an explicit length, since a bare literal would end at the NUL and "a\0b" would
  // become "a". The id and op pairs "ab", "c" and "a", "bc" both run together as "abc", so only a
  // marked boundary separates them.
  const Case cases[] = {
      {"a float value 0.0 and -0.0", ValueItem(ValueType::kFloat, 0.0),
       ValueItem(ValueType::kFloat, -0.0)},
      {"a float constant 0.0 and -0.0", Divide(0.0), Divide(-0.0)},
      {"NaNs of two payloads", ValueItem(ValueType::kFloat, nan),
       ValueItem(ValueType::kFloat, FromBits(0x7FF8000000000001ull))},
      {"NaN and NaN with the sign bit", ValueItem(ValueType::kFloat, nan),
       ValueItem(ValueType::kFloat, -nan)},
      {"an int and a float of one value", ValueItem(ValueType::kInt, 1),
       ValueItem(ValueType::kFloat, 1)},
      {"a bool and an int of one value", ValueItem(ValueType::kBool, 1),
       ValueItem(ValueType::kInt, 1)},
      {"a value item and a compound", ValueItem(ValueType::kFloat, 0), CompoundItem({})},
      {"a constant's own type", CompoundItem({Const("k", ValueType::kInt, 1)}),
       CompoundItem({constantOfOtherType})},
      {"a node's declared type", CompoundItem({Const("k", ValueType::kInt, 1)}),
       CompoundItem({Const("k", ValueType::kFloat, 1)})},
      {"node order", CompoundItem({MakeNode("a", "neg"), MakeNode("b", "neg")}),
       CompoundItem({MakeNode("b", "neg"), MakeNode("a", "neg")})},
      {"text after an embedded NUL", CompoundItem({MakeNode(std::string("a\0b", 3), "neg")}),
       CompoundItem({MakeNode(std::string("a\0c", 3), "neg")})},
      {"a trailing NUL", CompoundItem({MakeNode("a", "neg")}),
       CompoundItem({MakeNode(std::string("a\0", 2), "neg")})},
      {"the boundary between id and op", CompoundItem({MakeNode("ab", "c")}),
       CompoundItem({MakeNode("a", "bc")})},
      {"the boundary between ref and name", CompoundItem({named}), CompoundItem({refd})},
      {"the boundary between source node and port", CompoundItem({withInputs}),
       CompoundItem({shiftedInputs})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(ComputeContentDigest(c.a), ComputeContentDigest(c.b));
    // A plain comparison of doubles would call 0.0 and -0.0 equal, so the equality under test has
    // to look further than that.
    EXPECT_FALSE(SameContent(c.a, c.b));
    // A copy has to give the same digest, which rules out any dependence on addresses, such as
    // those of the copied strings and node lists.
    EXPECT_EQ(ComputeContentDigest(c.a), ComputeContentDigest(ItemData(c.a)));
    EXPECT_TRUE(SameContent(c.a, ItemData(c.a)));  // a NaN equals itself
  }
}

TEST(ContentDigestTest, NameTagsAndTheSignOfAWholeZeroAreNotContent) {
  ItemData renamed = Divide(1.5);
  renamed.m_name = "other";
  renamed.m_tags = "tags";
  EXPECT_EQ(ComputeContentDigest(renamed), ComputeContentDigest(Divide(1.5)));
  // The compiler reads an int or a bool -0 as 0.
  for (ValueType type : {ValueType::kInt, ValueType::kBool}) {
    EXPECT_EQ(ComputeContentDigest(ValueItem(type, -0.0)),
              ComputeContentDigest(ValueItem(type, 0.0)));
    EXPECT_TRUE(SameContent(ValueItem(type, -0.0), ValueItem(type, 0.0)));
  }
}

// Stored cache files are found by stamps over these digests.
// Past a few kilobytes of content: 400 constants and a name longer than
// that on its own.
ItemData LargeCompound() {
  std::vector<Node> nodes;
  for (int i = 0; i < 400; ++i) nodes.push_back(Const("k" + std::to_string(i), ValueType::kInt, i));
  nodes.push_back(MakeNode("long", "input"));
  // back() is the "long" node just added, so the constants k0 to k399 keep their short form and
  // the long text comes last.
  nodes.back().m_name = std::string(5000, 'n');
  return CompoundItem(std::move(nodes));
}

// A failure here means that the byte form or the hash has changed. Putting the new text in the
// table would make the test pass but leave files stored under the old digests unfound.
TEST(ContentDigestTest, DigestsOfUnambiguousContentAreAsStored) {
  struct Case {
    const char* what;
    ItemData item;
    const char* digest;
  };
  // Float 0.0 is pinned but float -0.0 is not: as the two must differ, it is -0.0 that has to take
  // another form. The int -0 entry is also the digest of int 0, by the test above.
  const Case cases[] = {
      {"a float value", ValueItem(ValueType::kFloat, 2.5), "6074FC8D-A9E3-A8CE-9A0A-00F8CBCACCC4"},
      {"a float zero", ValueItem(ValueType::kFloat, 0.0), "0D4C87D2-AA1A-A784-1A2C-354AE33D4CF1"},
      {"an int value", ValueItem(ValueType::kInt, -3), "64251187-FBB4-4770-B833-A76382A1BF96"},
      {"an int -0", ValueItem(ValueType::kInt, -0.0), "96991AD8-8626-7A0C-C358-0441AA599C67"},
      {"a bool value", ValueItem(ValueType::kBool, 1), "2200A717-700B-F58D-1150-565104005939"},
      {"a compound", Divide(10.0), "B0790FBD-D059-ED04-EB25-58896FD22650"},
      {"a compound with a float constant 0.0", Divide(0.0), "24115E1F-127C-DADC-038A-CF5B9E0E199B"},
      {"a compound of many nodes", LargeCompound(), "2F1DBF8C-F96E-941D-8863-B2774DFFA2CA"},
  };
  for (const Case& c : cases) {
    // One char more than the text length leaves room for the terminator that the string comparison
    // below relies on.
    char text[VuskUID::kTextLength + 1];
    ComputeContentDigest(c.item).GetStr(text);
    EXPECT_STREQ(text, c.digest) << c.what;
  }
}

}  // namespace
