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

// `count` compounds prefix0 .. prefix<count-1>, each but the first
// instancing the one before it: prefix0 is Scale(values), each later one
// gives y = the one before it of x + 1, so that the last computes
// y = (x + count - 1) * the values.
inline std::vector<datamodel::ItemData> InstanceChain(const std::string& prefix, std::size_t count,
                                                      const std::vector<std::string>& values) {
  std::vector<datamodel::ItemData> chain;
  chain.reserve(count);
  chain.push_back(Scale(prefix + "0", values));
  for (std::size_t i = 1; i < count; ++i) {
    datamodel::ItemData item;
    item.m_uid = prefix + std::to_string(i);
    item.m_name = item.m_uid;
    item.m_kind = datamodel::ItemKind::kCompound;
    datamodel::Node x = MakeNode("x", "input");
    x.m_name = "x";
    x.m_type = datamodel::ValueType::kFloat;
    datamodel::Node one = MakeNode("one", "const");
    one.m_type = datamodel::ValueType::kFloat;
    one.m_constant = datamodel::Value{datamodel::ValueType::kFloat, 1.0};
    datamodel::Node inner = MakeNode("inner", "instance", {{"x", {"next", "value"}}});
    inner.m_ref = chain.back().m_uid;
    datamodel::Node y = MakeNode("y", "output", {{"value", {"inner", "y"}}});
    y.m_name = "y";
    y.m_type = datamodel::ValueType::kFloat;
    item.m_graph.m_nodes = {
        x, one, MakeNode("next", "add", {{"a", {"x", "value"}}, {"b", {"one", "value"}}}), inner,
        y};
    chain.push_back(std::move(item));
  }
  return chain;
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
