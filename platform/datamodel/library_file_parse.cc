#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "datamodel/json_dom_builder.h"
#include "datamodel/library_file.h"
#include "datamodel/library_file_fast_parse.h"
#include "datamodel/library_file_fields.h"
#include "datamodel/repeated_key_finder.h"
#include "datamodel/value_range.h"

namespace ondrel {
namespace datamodel {

namespace {

using nlohmann::json;

// Where a problem is: the file, the item, the field.
class CPlace {
 public:
  explicit CPlace(std::string file) : m_file(std::move(file)) {}
  void SetItem(std::size_t index, const std::string& uid) {
    m_item = "items[" + std::to_string(index) + "]";
    if (!uid.empty()) m_item += " (id \"" + uid + "\")";
  }
  LibraryFileError Error(const std::string& field, const std::string& problem) const {
    std::string text = m_file + ": ";
    if (!m_item.empty()) text += m_item + ": ";
    if (!field.empty()) text += "field '" + field + "': ";
    return LibraryFileError(text + problem);
  }
  [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
    throw Error(field, problem);
  }

 private:
  std::string m_file;
  std::string m_item;
};

const json& Member(const json& object, const char* key, const std::string& field,
                   const CPlace& place) {
  auto it = object.find(key);
  if (it == object.end()) place.Fail(field, "is missing");
  return *it;
}

std::string Text(const json& value, const std::string& field, const CPlace& place) {
  if (!value.is_string()) place.Fail(field, "must be a string");
  return value.get<std::string>();
}

std::string OptionalText(const json& object, const char* key, const std::string& field,
                         const CPlace& place) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : Text(*it, field, place);
}

ValueType ParseType(const json& value, const std::string& field, const CPlace& place) {
  const std::string text = Text(value, field, place);
  ValueType type = ValueType::kFloat;
  if (!ValueTypeNamed(text, type))
    place.Fail(field, "must be \"float\", \"int\" or \"bool\", not \"" + text + "\"");
  return type;
}

Value ParseNumber(ValueType type, const json& value, const std::string& field,
                  const CPlace& place) {
  Value result;
  result.m_type = type;
  if (type == ValueType::kBool && value.is_boolean()) {
    result.m_number = value.get<bool>() ? 1.0 : 0.0;
    return result;
  }
  if (!value.is_number())
    place.Fail(field, std::string("must be a number for type ") + ValueTypeName(type));
  result.m_number = value.get<double>();
  if (!std::isfinite(result.m_number)) place.Fail(field, "must be finite");
  if (const char* problem = ValueRangeProblem(result)) place.Fail(field, problem);
  return result;
}

Node ParseNode(const json& object, const std::string& field, const CPlace& place) {
  if (!object.is_object()) place.Fail(field, "must be an object");
  Node node;
  node.m_id = Text(Member(object, "id", field + ".id", place), field + ".id", place);
  if (node.m_id.empty()) place.Fail(field + ".id", "must not be empty");
  node.m_op = Text(Member(object, "op", field + ".op", place), field + ".op", place);
  node.m_ref = OptionalText(object, "ref", field + ".ref", place);
  node.m_name = OptionalText(object, "name", field + ".name", place);
  if (auto it = object.find("type"); it != object.end()) {
    node.m_type = ParseType(*it, field + ".type", place);
  }
  node.m_constant.m_type = node.m_type;
  if (auto it = object.find("value"); it != object.end()) {
    node.m_constant = ParseNumber(node.m_type, *it, field + ".value", place);
  }
  if (auto it = object.find("inputs"); it != object.end()) {
    if (!it->is_object()) place.Fail(field + ".inputs", "must be an object");
    for (const auto& input : it->items()) {
      const std::string inputField = field + ".inputs." + input.key();
      const std::string source = Text(input.value(), inputField, place);
      if (!SplitSource(source, node.m_inputs[input.key()]))
        place.Fail(inputField, "must be \"node.port\", not \"" + source + "\"");
    }
  }
  return node;
}

ItemData ParseItem(const json& object, std::size_t index, CPlace& place) {
  place.SetItem(index, "");
  if (!object.is_object()) place.Fail("", "must be an object");
  ItemData item;
  item.m_uid = Text(Member(object, "id", "id", place), "id", place);
  if (item.m_uid.empty()) place.Fail("id", "must not be empty");
  place.SetItem(index, item.m_uid);
  item.m_name = Text(Member(object, "name", "name", place), "name", place);
  item.m_tags = OptionalText(object, "tags", "tags", place);
  const std::string kind = Text(Member(object, "kind", "kind", place), "kind", place);
  if (kind == "value") {
    item.m_kind = ItemKind::kValue;
    const json& value = Member(object, "value", "value", place);
    if (!value.is_object()) place.Fail("value", "must be an object");
    const ValueType type =
        ParseType(Member(value, "type", "value.type", place), "value.type", place);
    item.m_value =
        ParseNumber(type, Member(value, "number", "value.number", place), "value.number", place);
  } else if (kind == "compound") {
    item.m_kind = ItemKind::kCompound;
    const json& graph = Member(object, "graph", "graph", place);
    if (!graph.is_object()) place.Fail("graph", "must be an object");
    const json& nodes = Member(graph, "nodes", "graph.nodes", place);
    if (!nodes.is_array()) place.Fail("graph.nodes", "must be an array");
    std::set<std::string> ids;
    item.m_graph.m_nodes.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string field = "graph.nodes[" + std::to_string(i) + "]";
      Node node = ParseNode(nodes[i], field, place);
      if (!ids.insert(node.m_id).second)
        place.Fail(field + ".id", "repeats node id \"" + node.m_id + "\"");
      item.m_graph.m_nodes.push_back(std::move(node));
    }
  } else {
    place.Fail("kind", "must be \"compound\" or \"value\", not \"" + kind + "\"");
  }
  return item;
}

// A field path from the repeated key finder's path, from its element
// `from` on: "graph.nodes[2].op".
std::string FieldPath(const std::vector<std::string>& path, std::size_t from) {
  std::string field;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (!field.empty() && path[i].compare(0, 1, "[") != 0) field += '.';
    field += path[i];
  }
  return field;
}

// The uid text of an item element, as far as it has one.
std::string UidOf(const json& element) {
  if (!element.is_object()) return std::string();
  auto it = element.find("id");
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char kRepeatedKey[] = "is given more than once";

// The parser callback that turns each element of the top-level "items" array
// into an ItemData as soon as the element is complete, and then drops its
// JSON: the document never holds more than one item. The first bad item is
// kept, not thrown, so that problems of the file as a whole (syntax, a
// repeated key outside the items, "library", "items") are reported before
// it wherever they stand in the file. A collector that only counts keys
// (see CRepeatedKeyFinder) asks for the text to be read again, with one that
// keeps them, when a key repeats. Lives for one parse, on the parsing
// thread.
class CItemCollector {
 public:
  CItemCollector(const std::string& fileName, bool keepKeys)
      : m_file(fileName), m_place(fileName), m_keys(keepKeys), m_keepKeys(keepKeys) {}

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    FollowKeys(depth, event, parsed);
    if (depth == 1) {
      if (event == json::parse_event_t::key) {
        m_atItems = parsed == "items";
      } else if (event == json::parse_event_t::array_start) {
        m_inItems = m_atItems;
      } else if (event == json::parse_event_t::array_end) {
        m_inItems = false;
      }
      return true;
    }
    const bool elementDone = event == json::parse_event_t::object_end ||
                             event == json::parse_event_t::array_end ||
                             event == json::parse_event_t::value;
    if (depth != 2 || !m_inItems || !elementDone) return true;
    Take(parsed);
    return false;
  }

  // Whether a counting collector met a repeated key.
  bool MustReadAgain() const { return m_mustReadAgain; }

  // A problem of the file as a whole that the parse met: a repeated key
  // outside the items.
  void CheckFile() const {
    if (m_fileError) throw *m_fileError;
  }

  // The items, once the parser has read the whole document.
  std::vector<ItemData> Finish() {
    if (m_error) throw *m_error;
    return std::move(m_items);
  }

 private:
  void FollowKeys(int depth, json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        m_keys.OnStart(depth, true);
        return;
      case json::parse_event_t::array_start:
        m_keys.OnStart(depth, false);
        return;
      case json::parse_event_t::key:
        m_keys.OnKey(depth, parsed.get_ref<const std::string&>());
        return;
      case json::parse_event_t::value:
        m_keys.OnValue(depth);
        return;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (m_keys.Repeats(depth, parsed.size())) RepeatedKey(depth);
        m_keys.OnEnd(depth);
        return;
    }
  }

  // Inside an element of "items" a repeated key is that item's problem,
  // reported once the element is complete; elsewhere it is the file's. Only
  // the first of each is looked for, so that a text full of repeats costs
  // no more to refuse than to read.
  void RepeatedKey(int depth) {
    if (!m_keepKeys) {
      m_mustReadAgain = true;
    } else if (m_inItems && depth >= 2) {
      if (m_repeatedInItem || m_error) return;
      m_keys.PathOfRepeat(depth, m_path);
      m_repeatedInItem = FieldPath(m_path, 2);
    } else if (!m_fileError) {
      m_keys.PathOfRepeat(depth, m_path);
      m_fileError = CPlace(m_file).Error(FieldPath(m_path, 0), kRepeatedKey);
    }
  }

  void Take(const json& element) {
    const std::size_t index = m_index++;
    const std::optional<std::string> repeated = std::move(m_repeatedInItem);
    m_repeatedInItem.reset();
    if (m_error) return;  // only the first bad item is reported
    try {
      if (repeated) {
        m_place.SetItem(index, UidOf(element));
        m_place.Fail(*repeated, kRepeatedKey);
      }
      ItemData item = ParseItem(element, index, m_place);
      if (!m_uids.insert(item.m_uid).second) m_place.Fail("id", "repeats an earlier item's id");
      m_items.push_back(std::move(item));
    } catch (const LibraryFileError& error) {
      m_error = error;
    }
  }

  std::string m_file;
  CPlace m_place;
  CRepeatedKeyFinder m_keys;
  const bool m_keepKeys;
  bool m_mustReadAgain = false;
  std::vector<std::string> m_path;  // where a repeated key stands
  bool m_atItems = false;           // the current top-level key is "items"
  bool m_inItems = false;           // inside the top-level "items" array
  std::size_t m_index = 0;
  std::vector<ItemData> m_items;
  std::set<std::string> m_uids;
  std::optional<std::string> m_repeatedInItem;  // the field, in the current item
  std::optional<LibraryFileError> m_fileError;
  std::optional<LibraryFileError> m_error;
};

// The content of the text; none when a collector that only counts keys
// met a repeated one.
std::optional<SLibraryContent> ParseText(const std::string& text, const std::string& fileName,
                                         bool keepKeys) {
  CPlace place(fileName);
  CItemCollector collector(fileName, keepKeys);
  CJsonDomBuilder<CItemCollector> builder(collector);
  json document;  // all but the items, which the collector takes out
  try {
    json::sax_parse(text, &builder);
    document = builder.TakeDocument();
  } catch (const json::exception& error) {  // bad syntax, and numbers out of range too
    place.Fail("", std::string("is not valid JSON (") + error.what() + ")");
  }
  if (collector.MustReadAgain()) return std::nullopt;
  collector.CheckFile();
  if (!document.is_object()) place.Fail("", "must hold a JSON object");
  SLibraryContent content;
  content.m_libraryId = Text(Member(document, "library", "library", place), "library", place);
  if (content.m_libraryId.empty()) place.Fail("library", "must not be empty");
  const json& items = Member(document, "items", "items", place);
  if (!items.is_array()) place.Fail("items", "must be an array");
  content.m_items = collector.Finish();
  return content;
}

}  // namespace

namespace LibraryFile {

SLibraryContent Parse(const std::string& text, const std::string& fileName) {
  // A text that is right in every respect takes the fast way; the careful
  // way reads any other and names what is wrong.
  if (std::optional<SLibraryContent> content = ParseWellFormedLibrary(text))
    return std::move(*content);
  // Counting the keys of each object costs next to nothing; keeping them,
  // to name the place of a repeated one, is left to a second read of the
  // texts that repeat one.
  std::optional<SLibraryContent> content = ParseText(text, fileName, false);
  if (!content) content = ParseText(text, fileName, true);
  return std::move(*content);
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
