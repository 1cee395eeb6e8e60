/*
 * Free functions assemble nodes, connections and items in memory, and a small library stores the
 * items by uid. Node builders layer on MakeNode, their results go into Compound, and the item goes
 * to Add. Nodes refer to each other by id and to other items by uid, as plain strings that nothing
 * here checks, so a test can also build broken graphs.
 */
#pragma once

// Builds items and small libraries by hand for the compiler and result tests.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/graph_checker.h"
#include "datamodel/graph.h"

namespace velmora_test {

using ondrel::datamodel::Connection;
using ondrel::datamodel::ItemData;
using ondrel::datamodel::ItemKind;
using ondrel::datamodel::Node;
using ondrel::datamodel::Value;
using ondrel::datamodel::ValueType;

inline Node MakeNode(const std::string& id, const std::string& op,
                     std::map<std::string, Connection> inputs = {}) {
  Node node;
  node.m_id = id;
  node.m_op = op;
  node.m_inputs = std::move(inputs);
  return node;
}

inline Node Port(const std::string& id, const std::string& op, const std::string& name,
                 ValueType type, std::map<std::string, Connection> inputs = {}) {
  Node node = MakeNode(id, op, std::move(inputs));
  node.m_name = name;
  node.m_type = type;
  return node;
}

// The type is written to both the node and its value, so the two cannot disagree.
inline Node Const(const std::string& id, ValueType type, double number) {
  Node node = MakeNode(id, "const");
  node.m_type = type;
  node.m_constant = Value{type, number};
  return node;
}

// The ref is the uid of another item, which need not be in a library yet.
inline Node Ref(const std::string& id, const std::string& op, const std::string& ref,
                std::map<std::string, Connection> inputs = {}) {
  Node node = MakeNode(id, op, std::move(inputs));
  node.m_ref = ref;
  return node;
}

// The default port suits plain operation nodes; a connection from an instance must name an output
// of the instanced item instead.
inline Connection From(const std::string& node, const std::string& port = "value") {
  return Connection{node, port};
}

inline ItemData Compound(const std::string& uid, std::vector<Node> nodes) {
  ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = ItemKind::kCompound;
  item.m_graph.m_nodes = std::move(nodes);
  return item;
}

inline ItemData ValueItem(const std::string& uid, Value value) {
  ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = ItemKind::kValue;
  item.m_value = value;
  return item;
}

// A library of items by uid, with the lookup the compiler takes.
class CTestLibrary {
 public:
  void Add(ItemData item) {
    // The uid is copied first because the next line moves the item away.
    std::string uid = item.m_uid;
    // Adding a uid again replaces the item, so pointers and references to the earlier one may
    // dangle.
    m_items[uid] = std::make_shared<ItemData>(std::move(item));
  }
  // An unknown uid throws std::out_of_range here, whereas Lookup answers it with nullptr.
  const ItemData& Get(const std::string& uid) const { return *m_items.at(uid); }
  // The returned function captures this library's address and sees later additions. The library
  // must outlive it and stay in place.
  ondrel::compiler::ItemLookup Lookup() const {
    return [this](const std::string& uid) -> const ItemData* {
      auto it = m_items.find(uid);
      return it == m_items.end() ? nullptr : it->second.get();
    };
  }

 private:
  std::map<std::string, std::shared_ptr<ItemData>> m_items;
};

// The library used by several suites: "lerp" computes a + (b - a) * t over
// floats, "clampedLerp" instances it twice and picks the result by a flag,
// and reads the value item "scale".
inline CTestLibrary MakeLerpLibrary() {
  CTestLibrary library;
  // With a = 0, b = 10 and t = 0.25, diff is 10, scaled is 2.5 and the result is 2.5.
  library.Add(Compound(
      "lerp",
      {Port("a", "input", "a", ValueType::kFloat), Port("b", "input", "b", ValueType::kFloat),
       Port("t", "input", "t", ValueType::kFloat),
       MakeNode("diff", "sub", {{"a", From("b")}, {"b", From("a")}}),
       MakeNode("scaled", "mul", {{"a", From("diff")}, {"b", From("t")}}),
       MakeNode("sum", "add", {{"a", From("a")}, {"b", From("scaled")}}),
       Port("out", "output", "result", ValueType::kFloat, {{"value", From("sum")}})}));
  library.Add(ValueItem("scale", Value{ValueType::kFloat, 10.0}));
  // The instances swap their ends: for x = 0.25, first gives 2.5 and second gives 10 - 10 * 0.25 =
  // 7.5. They are read through "result", the output's name in "lerp", not its node id "out".
  // "isBig" is listed before the "cmp" it reads, so the nodes are not in dependency order.
  library.Add(Compound(
      "clampedLerp",
      {Port("x", "input", "x", ValueType::kFloat), Port("flag", "input", "flag", ValueType::kBool),
       Const("zero", ValueType::kFloat, 0.0), Ref("scale", "read", "scale"),
       Ref("first", "instance", "lerp",
           {{"a", From("zero")}, {"b", From("scale")}, {"t", From("x")}}),
       Ref("second", "instance", "lerp",
           {{"a", From("scale")}, {"b", From("zero")}, {"t", From("x")}}),
       MakeNode("pick", "select",
                {{"cond", From("flag")},
                 {"a", From("first", "result")},
                 {"b", From("second", "result")}}),
       Port("out", "output", "y", ValueType::kFloat, {{"value", From("pick")}}),
       Port("isBig", "output", "big", ValueType::kBool, {{"value", From("cmp")}}),
       MakeNode("cmp", "greater", {{"a", From("pick")}, {"b", From("zero")}})}));
  return library;
}

}  // namespace velmora_test
