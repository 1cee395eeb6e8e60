#pragma once

// Items for the suites that compile through the real data model and
// compiler: value items, compounds that compile, and one that does not.

#include <map>
#include <string>
#include <vector>

#include "datamodel/graph.h"

namespace testitems {

using namespace ondrel;

inline datamodel::ItemData Value(const std::string& uid, double number) {
  datamodel::ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = datamodel::ItemKind::kValue;
  item.m_value = datamodel::Value{datamodel::ValueType::kFloat, number};
  return item;
}

inline datamodel::Node MakeNode(const std::string& id, const std::string& op,
                                std::map<std::string, datamodel::Connection> inputs = {}) {
  datamodel::Node node;
  node.m_id = id;
  node.m_op = op;
  node.m_inputs = std::move(inputs);
  return node;
}

// y = x times every value read, in order: a compound that compiles and whose
// closure holds the values.
inline datamodel::Graph ScaleGraph(const std::vector<std::string>& values) {
  datamodel::Graph graph;
  datamodel::Node x = MakeNode("x", "input");
  x.m_name = "x";
  x.m_type = datamodel::ValueType::kFloat;
  graph.m_nodes.push_back(x);
  std::string last = "x";
  for (std::size_t i = 0; i < values.size(); ++i) {
    datamodel::Node read = MakeNode("r" + std::to_string(i), "read");
    read.m_ref = values[i];
    graph.m_nodes.push_back(read);
    const std::string mul = "m" + std::to_string(i);
    graph.m_nodes.push_back(
        MakeNode(mul, "mul", {{"a", {last, "value"}}, {"b", {read.m_id, "value"}}}));
    last = mul;
  }
  datamodel::Node y = MakeNode("y", "output", {{"value", {last, "value"}}});
  y.m_name = "y";
  y.m_type = datamodel::ValueType::kFloat;
  graph.m_nodes.push_back(y);
  return graph;
}

inline datamodel::ItemData Scale(const std::string& uid, const std::vector<std::string>& values) {
  datamodel::ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = datamodel::ItemKind::kCompound;
  item.m_graph = ScaleGraph(values);
  return item;
}

// A compound that uses another through an instance node (a dependency that
// is itself a compound).
inline datamodel::ItemData Outer(const std::string& uid, const std::string& inner,
                                 const std::vector<std::string>& values) {
  datamodel::ItemData item = Scale(uid, values);
  datamodel::Node instance = MakeNode("inner", "instance", {{"x", {"x", "value"}}});
  instance.m_ref = inner;
  item.m_graph.m_nodes.push_back(instance);
  return item;
}

// A compound that does not compile: an operation that does not exist.
inline datamodel::ItemData Broken(const std::string& uid) {
  datamodel::ItemData item;
  item.m_uid = uid;
  item.m_name = uid;
  item.m_kind = datamodel::ItemKind::kCompound;
  item.m_graph.m_nodes.push_back(MakeNode("bad", "frobnicate"));
  return item;
}

}  // namespace testitems
