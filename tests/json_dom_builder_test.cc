#include "datamodel/json_dom_builder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using ondrel::datamodel::CJsonDomBuilder;

// Records every event a parse shows, and drops the elements of arrays at
// depth 2 whose text holds "drop", as the library file's item collector
// drops each item once it has taken it.
struct SRecorder {
  std::vector<std::string> m_events;

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    const std::string text = parsed.is_discarded() ? "-" : parsed.dump();
    m_events.push_back(std::to_string(depth) + " " + std::to_string(static_cast<int>(event)) + " " +
                       text);
    const bool done = event == json::parse_event_t::object_end ||
                      event == json::parse_event_t::array_end ||
                      event == json::parse_event_t::value;
    return !(done && depth == 2 && text.find("drop") != std::string::npos);
  }
};

// The builder shows the same events with the same depths and values, and
// builds the same document, as nlohmann's own callback parser; repeated
// keys keep the last value and count once in their object's size.
TEST(JsonDomBuilderTest, ShowsTheEventsAndBuildsTheDocumentOfTheCallbackParser) {
  const std::vector<std::string> texts = {
      R"({"library": "x", "items": []})",
      R"({"library": "x", "items": [{"id": "a", "drop": 1}, {"id": "b"}, "drop", 3, ["drop"]]})",
      R"({"items": [{"g": {"nodes": [{"id": "n", "in": {"a": "b.c"}}, {"id": "m"}]}}], "k": 1})",
      R"({"a": 1, "a": {"b": [1, 2, {"c": null}]}, "a": [true, false], "z": -2.5e3})",
      R"({"items": [{"id": "a", "id": "drop"}, {"x": {"y": 1, "y": 2}}], "n": 18446744073709551615})",
      R"([1, [2, [3, [4, {"drop": [5]}]]], "s", -7])",
      R"("just a string")",
      R"({})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    SRecorder theirs;
    const json expected =
        json::parse(text, [&theirs](int depth, json::parse_event_t event, json& parsed) {
          return theirs(depth, event, parsed);
        });
    SRecorder ours;
    CJsonDomBuilder<SRecorder> builder(ours);
    ASSERT_TRUE(json::sax_parse(text, &builder));
    EXPECT_EQ(ours.m_events, theirs.m_events);
    EXPECT_EQ(builder.TakeDocument().dump(), expected.dump());
  }
}

TEST(JsonDomBuilderTest, ThrowsTheParsersErrors) {
  for (const std::string text : {R"({"a": 1,})", R"({"a": 1e999})", R"([1, 2)", "[1] x"}) {
    SCOPED_TRACE(text);
    std::string theirs;
    try {
      const json ignored = json::parse(text, [](int, json::parse_event_t, json&) { return true; });
      ADD_FAILURE() << "nlohmann's parser took it: " << ignored.dump();
    } catch (const json::exception& error) {
      theirs = error.what();
    }
    SRecorder recorder;
    CJsonDomBuilder<SRecorder> builder(recorder);
    try {
      json::sax_parse(text, &builder);
      ADD_FAILURE() << "no error";
    } catch (const json::exception& error) {
      EXPECT_EQ(error.what(), theirs);
    }
  }
}

}  // namespace
