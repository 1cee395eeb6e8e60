/*
 * Builds a library's content from its JSON text through simdjson's DOM, or gives up without an
 * answer. ParseWellFormedLibrary parses the text, Members sorts the values of an object with fixed
 * keys into slots, and ReadItem and ReadNode turn those slots into items and graph nodes. A failed
 * check throws SNotWellFormed, which unwinds the nested readers and becomes an empty result at the
 * top. That result carries no reason and does not prove the text unusable: one extra field is
 * enough to cause it.
 */
#include "datamodel/library_file_fast_parse.h"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "datamodel/library_file_fields.h"
#include "datamodel/value_range.h"

namespace ondrel {
namespace datamodel {

namespace {

namespace dom = simdjson::dom;

// ReadWholeFile reserves kLibraryTextPadding spare bytes, while the in-place test below asks for
// simdjson's own padding. Were ours the smaller, a text read from a file could miss that test and
// be parsed from a copy.
static_assert(kLibraryTextPadding >= simdjson::SIMDJSON_PADDING, "the parser reads that far");

// Thrown when the text is not right in every respect: the careful parser
// reads it again and names the problem.
struct SNotWellFormed {};

void Require(bool condition) {
  if (!condition) throw SNotWellFormed{};
}

// The members of an object, each key known and given once: `keys` lists
// the known keys, and members[i] is the value of keys[i], or empty.
template <std::size_t N>
void Members(dom::element element, const std::string_view (&keys)[N],
             std::optional<dom::element> (&members)[N]) {
  dom::object object;
  Require(element.get(object) == simdjson::SUCCESS);
  for (dom::key_value_pair member : object) {
    std::size_t i = 0;
    while (i < N && keys[i] != member.key) ++i;
    // i == N means an unknown key, and a filled slot means a repeated one. The bound is tested
    // first, so members[N] is never read. A key that is absent just leaves its slot empty, for the
    // caller to accept or refuse.
    Require(i < N && !members[i]);
    members[i] = member.value;
  }
}

std::string Text(const std::optional<dom::element>& element) {
  std::string_view text;
  Require(element && element->get(text) == simdjson::SUCCESS);
  // Copied, because the view points into memory that the parser owns.
  return std::string(text);
}

std::string NonEmptyText(const std::optional<dom::element>& element) {
  std::string text = Text(element);
  Require(!text.empty());
  return text;
}

std::string OptionalText(const std::optional<dom::element>& element) {
  // Only an absent field counts as empty; one that is present but not a string, such as null, is
  // still refused.
  return element ? Text(element) : std::string();
}

ValueType Type(const std::optional<dom::element>& element) {
  ValueType type = ValueType::kFloat;
  std::string_view text;
  Require(element && element->get(text) == simdjson::SUCCESS && ValueTypeNamed(text, type));
  return type;
}

// As the careful parser reads a number: a bool type also takes true and
// false; integers are converted to the nearest double.
Value Number(ValueType type, const std::optional<dom::element>& element) {
  Require(element.has_value());
  Value value;
  value.m_type = type;
  switch (element->type()) {
    case dom::element_type::BOOL:
      // true and false are taken for a bool only; as 1 and 0 they skip the range check below.
      Require(type == ValueType::kBool);
      value.m_number = element->get_bool().value_unsafe() ? 1.0 : 0.0;
      return value;
    case dom::element_type::INT64:
      value.m_number = static_cast<double>(element->get_int64().value_unsafe());
      break;
    case dom::element_type::UINT64:
      value.m_number = static_cast<double>(element->get_uint64().value_unsafe());
      break;
    case dom::element_type::DOUBLE:
      value.m_number = element->get_double().value_unsafe();
      break;
    default:
      throw SNotWellFormed{};
  }
  // ValueRangeProblem gives null for a value in range. Its message is dropped here, since the
  // careful parser finds the problem again and reports it with its place.
  Require(std::isfinite(value.m_number) && ValueRangeProblem(value) == nullptr);
  return value;
}

// Each element's `field` differs from the others'. Looked at once the
// vector is complete, so that the texts no longer move.
template <typename T>
void RequireUnique(const std::vector<T>& elements, std::string T::*field) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(elements.size());
  for (const T& element : elements) Require(seen.insert(element.*field).second);
}

Node ReadNode(dom::element element) {
  static constexpr std::string_view kKeys[] = {"id",   "op",    "ref",   "name",
                                               "type", "value", "inputs"};
  // Slots follow the order of kKeys, so m[5] is "value"; a key inserted in the middle shifts every
  // index after it.
  std::optional<dom::element> m[7];
  Members(element, kKeys, m);
  Node node;
  node.m_id = NonEmptyText(m[0]);
  node.m_op = Text(m[1]);
  node.m_ref = OptionalText(m[2]);
  node.m_name = OptionalText(m[3]);
  if (m[4]) node.m_type = Type(m[4]);
  // The type is settled before the value, whatever their order in the text, because Number checks
  // the value against it. A node without a value still gets a constant of its own type.
  node.m_constant.m_type = node.m_type;
  if (m[5]) node.m_constant = Number(node.m_type, m[5]);
  if (m[6]) {
    dom::object inputs;
    Require(m[6]->get(inputs) == simdjson::SUCCESS);
    for (dom::key_value_pair input : inputs) {
      std::string_view source;
      Connection connection;
      Require(input.value.get(source) == simdjson::SUCCESS && SplitSource(source, connection));
      // An input name given twice makes emplace report false, so the text is refused rather than
      // one source silently winning.
      Require(node.m_inputs.emplace(std::string(input.key), std::move(connection)).second);
    }
  }
  return node;
}

ItemData ReadItem(dom::element element) {
  static constexpr std::string_view kKeys[] = {"id", "name", "tags", "kind", "value", "graph"};
  std::optional<dom::element> m[6];
  Members(element, kKeys, m);
  ItemData item;
  item.m_uid = NonEmptyText(m[0]);
  item.m_name = Text(m[1]);
  item.m_tags = OptionalText(m[2]);
  const std::string kind = Text(m[3]);
  if (kind == "value") {
    // The kind decides which of "value" and "graph" must be there, and the other must be absent.
    // An item with both is left to the careful parser.
    Require(!m[5]);
    static constexpr std::string_view kValueKeys[] = {"type", "number"};
    std::optional<dom::element> value[2];
    Require(m[4].has_value());
    Members(*m[4], kValueKeys, value);
    item.m_kind = ItemKind::kValue;
    item.m_value = Number(Type(value[0]), value[1]);
    return item;
  }
  Require(kind == "compound" && !m[4] && m[5]);
  static constexpr std::string_view kGraphKeys[] = {"nodes"};
  std::optional<dom::element> graph[1];
  Members(*m[5], kGraphKeys, graph);
  dom::array nodes;
  Require(graph[0] && graph[0]->get(nodes) == simdjson::SUCCESS);
  item.m_kind = ItemKind::kCompound;
  item.m_graph.m_nodes.reserve(nodes.size());  // exact below 2^24 nodes, where size() saturates
  for (dom::element node : nodes) item.m_graph.m_nodes.push_back(ReadNode(node));
  RequireUnique(item.m_graph.m_nodes, &Node::m_id);
  return item;
}

}  // namespace

std::optional<SLibraryContent> ParseWellFormedLibrary(const std::string& text) {
  // The DOM elements refer to memory of this parser, so it has to live until the content, which
  // holds its own copies, is complete.
  dom::parser parser;
  dom::element document;
  // A text of 1000 bytes with a capacity of 1064 is parsed where it lies. With too little spare
  // room, simdjson is allowed to make a padded copy instead.
  const bool inPlace = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
  if (parser.parse(text.data(), text.size(), !inPlace).get(document) != simdjson::SUCCESS)
    return std::nullopt;
  try {
    static constexpr std::string_view kKeys[] = {"library", "items"};
    std::optional<dom::element> m[2];
    Members(document, kKeys, m);
    SLibraryContent content;
    content.m_libraryId = NonEmptyText(m[0]);
    dom::array items;
    Require(m[1] && m[1]->get(items) == simdjson::SUCCESS);
    content.m_items.reserve(items.size());
    for (dom::element item : items) content.m_items.push_back(ReadItem(item));
    RequireUnique(content.m_items, &ItemData::m_uid);
    return content;
  } catch (const SNotWellFormed&) {
    return std::nullopt;
  }
}

}  // namespace datamodel
}  // namespace ondrel
