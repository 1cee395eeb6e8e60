/*
 * Tests how LibraryFile loads, saves, reloads and parses a library, with real files in the test's
 * temporary directory and with texts held in memory. The file tests write kLibrary or an edited
 * copy of it, load it, and watch what a reload does through its returned count of edits, the
 * library's change version and registered listeners. The refusal tests check the error's wording,
 * since it has to name the file, the item and the field. Their tables run through ExpectRefused,
 * which parses under the fixed name "lib.json" so that the whole message can be spelled out.
 */
#include "datamodel/library_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel_test_support.h"

namespace {

using namespace ondrel::datamodel;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::CRecorder;

// The tests damage or change this text by searching for pieces of it, so its spacing and order
// matter. "2.5" and "demo" must stay unique, the items' positions 0 to 3 appear in expected
// errors, and the closing "]\n}" is what one case cuts short.
const char kLibrary[] = R"({
  "library": "demo",
  "items": [
    {"id": "gain", "name": "Gain", "kind": "value", "value": {"type": "float", "number": 2.5}},
    {"id": "flag", "name": "Flag", "tags": "debug", "kind": "value", "value": {"type": "bool", "number": true}},
    {"id": "scale", "name": "Scale", "kind": "compound", "graph": {"nodes": [
      {"id": "x", "op": "input", "name": "x", "type": "float"},
      {"id": "g", "op": "read", "ref": "gain"},
      {"id": "m", "op": "mul", "inputs": {"a": "x.value", "b": "g.value"}},
      {"id": "out", "op": "output", "name": "y", "type": "float", "inputs": {"value": "m.value"}}
    ]}},
    {"id": "twice", "name": "Twice", "kind": "compound", "graph": {"nodes": [
      {"id": "s", "op": "instance", "ref": "scale"},
      {"id": "k", "op": "const", "type": "int", "value": 3}
    ]}}
  ]
})";

class LibraryFileTest : public ::testing::Test {
 protected:
  // The same name gives the same path and replaces the earlier text, which is how the reload tests
  // change a file under a loaded library.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "velmora_library_file_" + name + ".json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the caller can open the path. Binary mode keeps line ends as they are written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
};

// Spot-checks one field of each sort against kLibrary, then saves the library, loads the saved
// file and compares the items of both by uid.
TEST_F(LibraryFileTest, LoadsEveryFieldAndSaveRoundTrips) {
  auto library = LibraryFile::Load(Write("load", kLibrary));
  MasterItemLibraryAccessor master(library);
  EXPECT_EQ(master.GetLibraryId(), "demo");
  const ItemData* flag = master.FindItemByUID("flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->m_tags, "debug");
  // JSON true is held as the number 1 beside the type bool.
  EXPECT_EQ(flag->m_value, (Value{ValueType::kBool, 1}));
  const ItemData* scale = master.FindItemByName("Scale");
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(scale->m_graph.m_nodes.size(), 4u);
  const Node& mul = scale->m_graph.m_nodes[2];
  // The text "g.value" is split at its dot into the node id and the name of that node's output.
  EXPECT_EQ(mul.m_inputs.at("b"), (Connection{"g", "value"}));
  EXPECT_EQ(scale->m_graph.m_nodes[1].m_ref, "gain");
  EXPECT_EQ(master.FindItemByUID("twice")->m_graph.m_nodes[1].m_constant,
            (Value{ValueType::kInt, 3}));
  EXPECT_EQ(master.GetSnapshot()->GetItemCount(), 4u);  // published as one batch

  const std::string saved = ::testing::TempDir() + "velmora_library_file_saved.json";
  LibraryFile::Save(*library, saved);
  auto again = LibraryFile::Load(saved);
  for (const ItemID& id : library->GetItemIDs()) {
    const ItemData* a = library->FindCurrentItem(ItemIDUnlock::GetItemIDUID(id));
    const ItemData* b = again->FindCurrentItem(ItemIDUnlock::GetItemIDUID(id));
    // Stops the test if the saved file lost an item, since b is dereferenced next.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->m_name, b->m_name);
    EXPECT_EQ(a->m_tags, b->m_tags);
    EXPECT_EQ(a->m_value, b->m_value);
    EXPECT_EQ(a->m_graph, b->m_graph);
  }
}

// Three listeners share one context: one for the library as a whole and one each for the items
// "gain" and "flag". Only "gain" is changed, so the listener on "flag" shows whether a reload
// touches more than it must.
TEST_F(LibraryFileTest, ReloadWithOneChangedItemNotifiesOnlyItsListeners) {
  auto library = LibraryFile::Load(Write("reload", kLibrary));
  MasterItemLibraryAccessor master(library);
  CRecorder libraryListener, gainListener, flagListener;
  const ContextPtr context = master.GetContext();
  context->RegisterNotification(static_cast<IItemLibraryNotification*>(&libraryListener),
                                kLibraryNotificationKind, kLibraryIndex);
  // An item's notifications are registered under the context index of its model, so the model is
  // fetched first to learn that index.
  context->RegisterNotification(
      static_cast<IBaseClassificationItemNotification*>(&gainListener), kItemNotificationKind,
      master.GetModel(ItemID("gain", OndrelType::gValueItem), nullptr).GetContextIndex());
  context->RegisterNotification(
      static_cast<IBaseClassificationItemNotification*>(&flagListener), kItemNotificationKind,
      master.GetModel(ItemID("flag", OndrelType::gValueItem), nullptr).GetContextIndex());

  // The file holds the same text as at loading, so the reload must find nothing to edit and must
  // not even send the library's begin and end.
  EXPECT_EQ(LibraryFile::Reload(Write("reload", kLibrary), *library), 0u);
  EXPECT_THAT(libraryListener.Take(), IsEmpty());

  std::string changed = kLibrary;
  // Replaces the first "2.5", which is the number of "gain"; the other items keep their text.
  changed.replace(changed.find("2.5"), 3, "4.0");
  const std::uint64_t version = master.GetChangeVersion();
  EXPECT_EQ(LibraryFile::Reload(Write("reload", changed), *library), 1u);
  // One edited item moves the version by exactly one step; the unchanged items add nothing to it.
  EXPECT_EQ(master.GetChangeVersion(), version + 1);
  EXPECT_THAT(gainListener.Take(), ElementsAre("value gain"));
  EXPECT_THAT(flagListener.Take(), IsEmpty());
  // The whole reload shows as a single begin and end pair to those who listen to the library.
  EXPECT_THAT(libraryListener.Take(), ElementsAre("begin", "end"));
  EXPECT_EQ(master.FindItemByUID("gain")->m_value.m_number, 4.0);
}

// 2.5 * -0.0 and 2.5 * 0.0 compile to different code, so a reload must edit.
TEST_F(LibraryFileTest, ReloadEditsAFloatZeroThatChangedSign) {
  std::string zero = kLibrary;
  zero.replace(zero.find("2.5"), 3, "0.0");
  auto library = LibraryFile::Load(Write("zero", zero));
  std::string negative = kLibrary;
  negative.replace(negative.find("2.5"), 3, "-0.0");
  // As doubles 0.0 and -0.0 compare equal with ==, so a reload that compared the numbers that way
  // would return 0 here and keep the old sign.
  EXPECT_EQ(LibraryFile::Reload(Write("zero", negative), *library), 1u);
  // An EXPECT_EQ with -0.0 would pass for 0.0 too, so the sign bit is read directly.
  EXPECT_TRUE(std::signbit(library->FindCurrentItem("gain")->m_value.m_number));
  // Once the sign is taken over, the same file counts as unchanged again.
  EXPECT_EQ(LibraryFile::Reload(Write("zero", negative), *library), 0u);
}

// Each case puts one fault into a fresh copy of kLibrary. Both Reload and Load must refuse it, and
// the library loaded beforehand must come through all the cases as it was.
TEST_F(LibraryFileTest, DamagedFilesAreRefusedWithThePlaceAndChangeNothing) {
  struct Case {
    // The first occurrence of from is replaced by to; where is a part of the expected message, not
    // the whole of it.
    std::string from, to, where;
  };
  // The faults range from a missing field to a cut-off file. "gvalue" has no dot to part node from
  // output, the node "k" renamed to "s" collides with its neighbour in the same graph, and the
  // last case drops the outer closing brace.
  const Case cases[] = {
      {"\"library\": \"demo\",", "", "field 'library': is missing"},
      {"\"number\": 2.5", "\"number\": \"2.5\"", "items[0] (id \"gain\"): field 'value.number'"},
      {"\"kind\": \"value\", \"value\": {\"type\": \"bool\"",
       "\"kind\": \"valu\", \"value\": {\"type\": \"bool\"",
       "items[1] (id \"flag\"): field 'kind'"},
      {"\"b\": \"g.value\"", "\"b\": \"gvalue\"",
       "items[2] (id \"scale\"): field 'graph.nodes[2].inputs.b'"},
      {"{\"id\": \"k\"", "{\"id\": \"s\"",
       "items[3] (id \"twice\"): field 'graph.nodes[1].id': repeats"},
      {"\"id\": \"twice\"", "\"id\": \"gain\"", "items[3] (id \"gain\"): field 'id': repeats"},
      {"\"value\": 3}", "\"value\": 3.5}", "field 'graph.nodes[1].value': must be a whole number"},
      {"]\n}", "]", "is not valid JSON"},
  };
  auto library = LibraryFile::Load(Write("damaged_base", kLibrary));
  // Taken before the first refused reload and compared after the last, so an edit made by one of
  // the cases would show.
  const std::uint64_t version = library->GetJournal()->GetChangeVersion();
  for (const Case& c : cases) {
    std::string text = kLibrary;
    const std::size_t at = text.find(c.from);
    // Guards against kLibrary being reworded: without a match there would be nothing to damage,
    // and replace would throw on npos.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const std::string path = Write("damaged", text);
    try {
      LibraryFile::Reload(path, *library);
      // Reached only when Reload did not throw.
      ADD_FAILURE() << "accepted: " << c.where;
    } catch (const LibraryFileError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path)) << c.where;
      EXPECT_THAT(error.what(), HasSubstr(c.where));
    }
    // The same damaged file must be refused when there is no library yet to compare it with.
    EXPECT_THROW(LibraryFile::Load(path), LibraryFileError);
  }
  // Several of the faults sit in later items, after sound ones. An unchanged version shows that no
  // edit is made for the sound items before the fault is found.
  EXPECT_EQ(library->GetJournal()->GetChangeVersion(), version);
  EXPECT_EQ(library->FindCurrentItem("gain")->m_value.m_number, 2.5);

  // A file that cannot be opened is reported with the same error type as a damaged one.
  EXPECT_THROW(LibraryFile::Load("/nonexistent/velmora.json"), LibraryFileError);
  std::string other = kLibrary;
  // This text is well formed and differs only in its library id, "else" for "demo". Reload must
  // refuse it because it belongs to a library other than the one passed in.
  other.replace(other.find("demo"), 4, "else");
  try {
    LibraryFile::Reload(Write("other_library", other), *library);
    ADD_FAILURE() << "accepted another library";
  } catch (const LibraryFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("field 'library'"));
  }
}

// A text that the loader must refuse, and the whole of its error.
struct SRefusal {
  std::string m_text, m_error;
};

// Compares whole messages, so a wrong index, a missing item id or extra words fail a case. A text
// that is accepted is reported and the remaining cases still run.
void ExpectRefused(const std::vector<SRefusal>& cases) {
  for (const SRefusal& c : cases) {
    try {
      LibraryFile::Parse(c.m_text, "lib.json");
      ADD_FAILURE() << "accepted: " << c.m_text;
    } catch (const LibraryFileError& error) {
      EXPECT_THAT(error.what(), Eq(c.m_error)) << c.m_text;
    }
  }
}

// Items are checked while the file is still being read, one at a time. A bad
// item must still come after the problems of the file as a whole (syntax,
// "library" and "items" written after the items, a repeated "items"), and
// only the top-level "items" holds items.
TEST_F(LibraryFileTest, ABadItemIsReportedAfterProblemsOfTheWholeFile) {
  // The fault is an unknown kind, which leaves the JSON itself valid.
  const std::string bad = R"({"id": "a", "name": "A", "kind": "valu"})";
  const std::string good =
      R"({"id": "b", "name": "B", "kind": "value", "value": {"type": "int", "number": 1}})";
  // The good item comes first, so the bad one is items[1] in the expected errors. Each case that
  // uses this appends its own fault after it, which a reader going from front to back meets only
  // once the bad item is behind it.
  const std::string badItems = "\"items\": [" + good + ", " + bad + "]";
  // The first four cases expect a problem of the file as a whole, three of them despite the bad
  // item. The last three have no such problem, so the first bad item is named: with 5 at position
  // 1 and the wrong kind at position 2, the error is about items[1].
  const std::vector<SRefusal> cases = {
      {"{" + badItems + ", \"library\": \"\"}", "lib.json: field 'library': must not be empty"},
      {"{" + badItems + "}", "lib.json: field 'library': is missing"},
      {"{\"items\": 3, \"library\": \"l\"}", "lib.json: field 'items': must be an array"},
      {"{" + badItems + ", \"items\": [" + good + "], \"library\": \"l\"}",
       "lib.json: field 'items': is given more than once"},
      {"{" + badItems + ", \"library\": \"l\"}",
       "lib.json: items[1] (id \"a\"): field 'kind': must be \"compound\" or \"value\", not "
       "\"valu\""},
      {"{\"items\": [" + good + ", 5, " + bad + "], \"library\": \"l\"}",
       "lib.json: items[1]: must be an object"},
      {"{\"items\": [" + good + ", " + good + "], \"library\": \"l\"}",
       "lib.json: items[1] (id \"b\"): field 'id': repeats an earlier item's id"},
  };
  ExpectRefused(cases);
  try {
    // The text stops after a comma, so the syntax error shows only at the very end, long after the
    // bad item. Only the start of the message is compared, which leaves the detail in the
    // parentheses open.
    LibraryFile::Parse("{" + badItems + ", \"library\": \"l\", ", "lib.json");
    ADD_FAILURE() << "accepted a file cut short after a bad item";
  } catch (const LibraryFileError& error) {
    EXPECT_THAT(error.what(), StartsWith("lib.json: is not valid JSON ("));
  }

  // The 5 lies in an "items" array inside "other". Were that array collected as well, the text
  // would be refused, because an item must be an object.
  const SLibraryContent content = LibraryFile::Parse(
      "{\"other\": {\"items\": [5]}, \"items\": [" + good + "], \"library\": \"l\"}", "lib.json");
  EXPECT_EQ(content.m_libraryId, "l");
  ASSERT_EQ(content.m_items.size(), 1u);
  EXPECT_EQ(content.m_items[0].m_uid, "b");
  EXPECT_EQ(content.m_items[0].m_value, (Value{ValueType::kInt, 1}));
}

// The item under test is the only one, so errors about it name items[0].
std::string OneItem(const std::string& item) {
  return R"({"library": "l", "items": [)" + item + "]}";
}

// Takes the number as text so that the parser sees the exact digits or exponent;
// 18446744073709551615 passed as a double would already have been rounded.
std::string IntValue(const std::string& number) {
  return OneItem(
      R"({"id": "v", "name": "V", "kind": "value", "value": {"type": "int", "number": )" + number +
      "}}");
}

// Takes one or more nodes with commas between them; the first is graph.nodes[0] in the expected
// errors.
std::string Nodes(const std::string& nodes) {
  return OneItem(R"({"id": "c", "name": "C", "kind": "compound", "graph": {"nodes": [)" + nodes +
                 "]}}");
}

// A number that its type cannot hold, and a key given twice in any object
// (of which the parser would keep the last value), are refused naming the
// file, the item and the field.
TEST_F(LibraryFileTest, NumbersBeyondTheirTypeAndRepeatedKeysAreRefusedWithThePlace) {
  // The limit is 2^53 - 1, the largest value up to which a double holds each whole number apart
  // from its neighbours.
  const std::string intRange =
      "must be a whole number from -9007199254740991 to 9007199254740991 for type int";
  // 9007199254740992 is 2^53, the first whole number out of range. -9007199254740993 has no exact
  // double and rounds to -9007199254740992, which is still outside, so rounding cannot bring it
  // back in. Repeated keys are refused even when both values are equal, as in "meta", and when
  // another key stands between them, as with the inputs "a", "b", "a".
  const std::vector<SRefusal> cases = {
      {IntValue("1e300"), "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {IntValue("-1e300"), "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {IntValue("9223372036854775807"),
       "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {IntValue("18446744073709551615"),
       "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {IntValue("9007199254740992"),
       "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {IntValue("-9007199254740993"),
       "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {IntValue("2.5"), "lib.json: items[0] (id \"v\"): field 'value.number': " + intRange},
      {Nodes(R"({"id": "k", "op": "const", "type": "int", "value": 1e300})"),
       "lib.json: items[0] (id \"c\"): field 'graph.nodes[0].value': " + intRange},
      {Nodes(R"({"id": "k", "op": "const", "type": "bool", "value": 2})"),
       "lib.json: items[0] (id \"c\"): field 'graph.nodes[0].value': must be true, false, 0 or 1 "
       "for type bool"},
      {R"({"library": "l", "items": [], "library": "m"})",
       "lib.json: field 'library': is given more than once"},
      {R"({"library": "l", "meta": [{"a": 1, "a": 1}], "items": []})",
       "lib.json: field 'meta[0].a': is given more than once"},
      {OneItem(R"({"id": "v", "name": "V", "kind": "value", "kind": "compound",
                   "value": {"type": "int", "number": 1}})"),
       "lib.json: items[0] (id \"v\"): field 'kind': is given more than once"},
      {OneItem(R"({"id": "v", "name": "V", "kind": "value",
                   "value": {"type": "int", "number": 1, "number": 2}})"),
       "lib.json: items[0] (id \"v\"): field 'value.number': is given more than once"},
      {Nodes(R"({"id": "x", "op": "input", "name": "x"},
                {"id": "n", "op": "neg", "op": "add", "inputs": {"a": "x.value"}})"),
       "lib.json: items[0] (id \"c\"): field 'graph.nodes[1].op': is given more than once"},
      {Nodes(R"({"id": "x", "op": "input", "name": "x"},
                {"id": "n", "op": "neg", "inputs": {"a": "x.value", "b": "x.value", "a": "n.value"}})"),
       "lib.json: items[0] (id \"c\"): field 'graph.nodes[1].inputs.a': is given more than once"},
  };
  ExpectRefused(cases);
  // The ints at the edges of the range are held exactly.
  for (double number : {9007199254740991.0, -9007199254740991.0}) {
    // The cast gives plain digits, where std::to_string on a double would write
    // "9007199254740991.000000". Both numbers fit a long long exactly.
    const std::string text = IntValue(std::to_string(static_cast<long long>(number)));
    EXPECT_EQ(LibraryFile::Parse(text, "lib.json").m_items[0].m_value,
              (Value{ValueType::kInt, number}));
  }
}

}  // namespace
