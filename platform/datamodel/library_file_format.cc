/*
 * Writes a library's content as indented JSON, with the keys that the parsers read. Format gathers
 * one object per item from ItemJson, which writes either a value or a graph's nodes. Empty tags,
 * refs and names are left out, as the parsers read a missing one as empty.
 */
#include <nlohmann/json.hpp>

#include "datamodel/library_file.h"

namespace ondrel {
namespace datamodel {

namespace {

using nlohmann::json;

json NumberJson(const Value& value) {
  if (value.m_type == ValueType::kBool) return json(value.m_number != 0.0);
  // Written without a decimal point: 3.0 becomes 3, where a float stays 3.0.
  if (value.m_type == ValueType::kInt) return json(static_cast<long long>(value.m_number));
  return json(value.m_number);
}

json ItemJson(const ItemData& item) {
  json object = {{"id", item.m_uid}, {"name", item.m_name}};
  if (!item.m_tags.empty()) object["tags"] = item.m_tags;
  if (item.m_kind == ItemKind::kValue) {
    object["kind"] = "value";
    object["value"] = {{"type", ValueTypeName(item.m_value.m_type)},
                       {"number", NumberJson(item.m_value)}};
    return object;
  }
  object["kind"] = "compound";
  json nodes = json::array();
  for (const Node& node : item.m_graph.m_nodes) {
    json n = {{"id", node.m_id}, {"op", node.m_op}};
    if (!node.m_ref.empty()) n["ref"] = node.m_ref;
    if (!node.m_name.empty()) n["name"] = node.m_name;
    n["type"] = ValueTypeName(node.m_type);
    // A const node shows its value even when it is 0; another node only when its constant differs
    // from a zero of the node's type.
    if (node.m_op == "const" || node.m_constant != Value{node.m_type, 0.0}) {
      n["value"] = NumberJson(node.m_constant);
    }
    if (!node.m_inputs.empty()) {
      json inputs = json::object();
      for (const auto& input : node.m_inputs) {
        inputs[input.first] = input.second.m_node + "." + input.second.m_port;
      }
      n["inputs"] = inputs;
    }
    nodes.push_back(std::move(n));
  }
  object["graph"] = {{"nodes", nodes}};
  return object;
}

}  // namespace

namespace LibraryFile {

std::string Format(const SLibraryContent& content) {
  json items = json::array();
  for (const ItemData& item : content.m_items) items.push_back(ItemJson(item));
  // dump throws on a string that is not valid UTF-8.
  return json({{"library", content.m_libraryId}, {"items", items}}).dump(2) + "\n";
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
