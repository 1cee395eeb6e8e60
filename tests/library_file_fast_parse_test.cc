/*
 * Checks ParseWellFormedLibrary against LibraryFile::Parse from two sides. Texts that the fast
 * function must accept are read by it, then given an extra top-level field that it must turn down,
 * so that the careful parser reads the same content and the two results can be compared field by
 * field. Texts that it must leave alone have to give an empty optional. The string builders nest:
 * ValueItem and Compound each write one item, and Library wraps a comma-separated run of items
 * into a whole file.
 */
#include "datamodel/library_file_fast_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/library_file.h"

namespace {

using namespace ondrel::datamodel;

// The items go in as they stand, so the caller writes the commas between them, and "" gives an
// empty array. The text ends right at the outer closing brace, with no newline after it, which the
// first test relies on when it adds a field.
std::string Library(const std::string& items) {
  return R"({"library": "lib", "items": [)" + items + "]}";
}

// Nothing is escaped on the way in, so the tests can place broken nodes here as easily as good
// ones. Several nodes are passed as one string with commas between them.
std::string Compound(const std::string& uid, const std::string& nodes) {
  return R"({"id": ")" + uid + R"(", "name": "C", "kind": "compound", "graph": {"nodes": [)" +
         nodes + "]}}";
}

// The value is the whole JSON object with its type and number, not just the number, so a test can
// also vary the type, repeat a key or add an unknown one.
std::string ValueItem(const std::string& uid, const std::string& value) {
  return R"({"id": ")" + uid + R"(", "name": "V", "kind": "value", "value": )" + value + "}";
}

// The ASSERT on the sizes leaves only this function, before the loop could index past the end of
// the shorter list; the calling test goes on with its next text.
void ExpectSameContent(const SLibraryContent& fast, const SLibraryContent& careful) {
  EXPECT_EQ(fast.m_libraryId, careful.m_libraryId);
  ASSERT_EQ(fast.m_items.size(), careful.m_items.size());
  for (std::size_t i = 0; i < fast.m_items.size(); ++i) {
    const ItemData& a = fast.m_items[i];
    const ItemData& b = careful.m_items[i];
    EXPECT_EQ(a.m_uid, b.m_uid);
    EXPECT_EQ(a.m_name, b.m_name);
    EXPECT_EQ(a.m_tags, b.m_tags);
    EXPECT_EQ(a.m_kind, b.m_kind);
    EXPECT_EQ(a.m_value, b.m_value);
    EXPECT_EQ(a.m_graph, b.m_graph);
  }
}

// What the fast way reads is what the careful way reads: the same text with
// a field the format does not know goes the careful way.
TEST(LibraryFileFastParseTest, ReadsWhatTheCarefulParserReads) {
  // The numbers sit at edges where two readers could differ: 1e-400 is too small for a double,
  // 9007199254740993 is 2^53 + 1 and has no exact double, 18446744073709551615 is the largest
  // unsigned 64-bit integer, and -3.0e2 is a whole number written with a fraction and an exponent.
  // The other texts vary escapes, the order of keys, an empty input name and a connection with two
  // dots, "a.b.c".
  const std::vector<std::string> texts = {
      Library(""),
      Library(ValueItem("a", R"({"type": "float", "number": -0.0})") + "," +
              ValueItem("b", R"({"type": "float", "number": -0})") + "," +
              ValueItem("c", R"({"type": "float", "number": 1e-400})") + "," +
              ValueItem("d", R"({"type": "float", "number": 0.1})") + "," +
              ValueItem("e", R"({"type": "int", "number": 9007199254740991})") + "," +
              ValueItem("f", R"({"type": "float", "number": 9007199254740993})") + "," +
              ValueItem("g", R"({"type": "float", "number": 18446744073709551615})") + "," +
              ValueItem("h", R"({"type": "bool", "number": true})") + "," +
              ValueItem("i", R"({"type": "bool", "number": 0})") + "," +
              ValueItem("j", R"({"type": "int", "number": -3.0e2})")),
      Library(R"({"id": "\u00e9\ud83d\ude00\u0000x", "name": "\"\\\/\b\f\n\r\t", "tags": "",)"
              R"( "kind": "value", "value": {"number": 2, "type": "int"}})"),
      Library(Compound("c",
                       R"({"id": "x", "op": "input", "name": "x", "type": "float"},)"
                       R"({"id": "k", "op": "const", "type": "bool", "value": false},)"
                       R"({"id": "r", "op": "read", "ref": "v"},)"
                       R"({"id": "m", "op": "mul", "inputs": {"b": "r.value", "a": "x.value"}},)"
                       R"({"id": "s", "op": "add", "inputs": {"a": "a.b.c", "": "m.v"}},)"
                       R"({"inputs": {}, "type": "float", "op": "output", "id": "y"})") +
              "," + ValueItem("v", R"({"type": "float", "number": 1.5})")),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<SLibraryContent> fast = ParseWellFormedLibrary(text);
    ASSERT_TRUE(fast.has_value());
    // Cuts off the outer brace and closes the object again after one more field: {"library":
    // "lib", "items": []} becomes {"library": "lib", "items": [], "extra": 1}.
    const std::string unknownField = text.substr(0, text.size() - 1) + R"(, "extra": 1})";
    // If the fast function took this text too, the comparison below could set its result against
    // itself and prove nothing.
    ASSERT_FALSE(ParseWellFormedLibrary(unknownField).has_value());
    ExpectSameContent(*fast, LibraryFile::Parse(unknownField, "lib.json"));
  }
}

// Every text that is not right in every respect is left to the careful way:
// what it refuses (with the place) and what it reads beyond the format.
TEST(LibraryFileFastParseTest, LeavesEveryOtherTextToTheCarefulParser) {
  // Used twice in one graph below, to give two nodes the same id.
  const std::string node = R"({"id": "n", "op": "input"})";
  // Several entries lie one step past an accepted one: 18446744073709551616 is one more than the
  // largest unsigned 64-bit integer, and 1e400 is too large for a double. The last two are
  // ordinary literals because a raw one would keep \x01 and \xff as four characters each instead
  // of one byte.
  const std::vector<std::string> texts = {
      "",
      "[]",
      "\xEF\xBB\xBF" + Library(""),
      Library("") + " x",
      R"({"library": "lib", "library": "lib", "items": []})",
      R"({"library": "", "items": []})",
      R"({"library": "lib", "items": {}})",
      R"({"items": []})",
      Library("1"),
      Library(ValueItem("a", R"({"type": "float", "number": 18446744073709551616})")),
      Library(ValueItem("a", R"({"type": "float", "number": 1e400})")),
      Library(ValueItem("a", R"({"type": "int", "number": 1.5})")),
      Library(ValueItem("a", R"({"type": "bool", "number": 2})")),
      Library(ValueItem("a", R"({"type": "float", "number": true})")),
      Library(ValueItem("a", R"({"type": "double", "number": 1})")),
      Library(ValueItem("a", R"({"type": "float", "number": 1, "number": 2})")),
      Library(ValueItem("a", R"({"type": "float", "number": 1, "unit": "m"})")),
      Library(ValueItem("a", R"({"type": "float", "number": "1"})")),
      Library(ValueItem("", R"({"type": "float", "number": 1})")),
      Library(ValueItem("a", R"({"type": "float", "number": 1})") + "," +
              ValueItem("a", R"({"type": "float", "number": 1})")),
      Library(R"({"id": "a", "name": "V", "kind": "value", "value": {"type": "int", )"
              R"("number": 1}, "graph": {"nodes": []}})"),
      Library(R"({"id": "a", "name": "V", "kind": "curve", "value": {}})"),
      Library(R"({"id": "a", "kind": "compound", "graph": {"nodes": []}})"),
      Library(R"({"id": "a", "name": 1, "kind": "compound", "graph": {"nodes": []}})"),
      Library(R"({"id": "a", "name": "C", "kind": "compound", "graph": {"nodes": {}}})"),
      Library(Compound("a", node + "," + node)),
      Library(Compound("a", R"({"id": "", "op": "input"})")),
      Library(Compound("a", R"({"id": "n", "op": "input", "id": "m"})")),
      Library(Compound("a", R"({"id": "n", "op": "input", "colour": "red"})")),
      Library(Compound("a", R"({"id": "n", "op": "add", "inputs": {"a": "x."}})")),
      Library(Compound("a", R"({"id": "n", "op": "add", "inputs": {"a": ".v"}})")),
      Library(Compound("a", R"({"id": "n", "op": "add", "inputs": {"a": "x.v", "a": "y.v"}})")),
      Library(Compound("a", R"({"id": "n", "op": "add", "inputs": {"a": 1}})")),
      Library(Compound("a", R"({"id": "n", "op": "const", "type": "int", "value": 0.5})")),
      Library(Compound("a", R"({"id": "n\udc00", "op": "input"})")),
      Library(Compound("a", "{\"id\": \"n\x01\", \"op\": \"input\"}")),
      Library(Compound("a", "{\"id\": \"n\xff\", \"op\": \"input\"}")),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Turning a text down means returning an empty optional; an exception would fail the test as
    // well.
    EXPECT_FALSE(ParseWellFormedLibrary(text).has_value());
  }
}

}  // namespace
