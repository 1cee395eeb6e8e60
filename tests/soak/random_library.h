#pragma once

// CRandomLibrary: random item content for the soak test. Values are floats;
// a compound reads one to three values and instances up to two compounds
// made before it (by creation order), so that instance chains never cycle
// unless a removal leaves a dangling reference, which the compiler reports.
// One compound graph in twenty uses an operation that does not exist, so
// failed compiles are part of the load.
//
// Owns its random engine; used on the test's (UI) thread only.

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datamodel/graph.h"

namespace soaktest {

using namespace ondrel::datamodel;

class CRandomLibrary {
 public:
  explicit CRandomLibrary(std::uint64_t seed) : m_random(seed) {}

  std::mt19937_64& Random() { return m_random; }
  std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : m_random() % bound; }
  bool Chance(unsigned percent) { return Below(100) < percent; }

  ItemData NewValue() {
    ItemData item;
    item.m_uid = Uid(1, m_nextValue++);
    item.m_name = RandomName();
    item.m_kind = ItemKind::kValue;
    item.m_value = RandomValue();
    return item;
  }

  // A compound over the given values and earlier compounds (by uid). The
  // compound gets its place in the creation order now.
  ItemData NewCompound(const std::vector<std::string>& values,
                       const std::vector<std::string>& compounds) {
    ItemData item;
    item.m_uid = Uid(2, m_nextCompound);
    m_order[item.m_uid] = m_nextCompound++;
    item.m_name = RandomName();
    item.m_kind = ItemKind::kCompound;
    item.m_graph = RandomGraph(item.m_uid, values, compounds);
    return item;
  }

  Value RandomValue() {
    return Value{ValueType::kFloat, static_cast<double>(Below(2001)) / 100.0 - 10.0};
  }

  // A graph for the compound `uid`; instances only of compounds older than it.
  Graph RandomGraph(const std::string& uid, const std::vector<std::string>& values,
                    const std::vector<std::string>& compounds) {
    Graph graph;
    Node x = MakeNode("x", "input");
    x.m_name = "x";
    graph.m_nodes.push_back(x);
    std::string last = "x";
    const std::uint64_t reads = values.empty() ? 0 : 1 + Below(3);
    for (std::uint64_t i = 0; i < reads; ++i) {
      Node read = MakeNode("r" + std::to_string(i), "read");
      read.m_ref = values[Below(values.size())];
      graph.m_nodes.push_back(read);
      Node op = MakeNode("o" + std::to_string(i), Chance(50) ? "mul" : "add");
      op.m_inputs = {{"a", {last, "value"}}, {"b", {read.m_id, "value"}}};
      graph.m_nodes.push_back(op);
      last = op.m_id;
    }
    std::vector<std::string> older;
    const std::uint64_t mine = m_order.count(uid) ? m_order.at(uid) : m_nextCompound;
    for (const std::string& other : compounds) {
      auto found = m_order.find(other);
      if (found != m_order.end() && found->second < mine) older.push_back(other);
    }
    const std::uint64_t instances = older.empty() ? 0 : Below(3);
    for (std::uint64_t k = 0; k < instances; ++k) {
      Node instance = MakeNode("i" + std::to_string(k), "instance");
      instance.m_ref = older[Below(older.size())];
      instance.m_inputs = {{"x", {last, "value"}}};
      graph.m_nodes.push_back(instance);
      Node sum = MakeNode("s" + std::to_string(k), "add");
      sum.m_inputs = {{"a", {last, "value"}}, {"b", {instance.m_id, "y"}}};
      graph.m_nodes.push_back(sum);
      last = sum.m_id;
    }
    if (Chance(5)) graph.m_nodes.push_back(MakeNode("bad", "frobnicate"));
    Node y = MakeNode("y", "output");
    y.m_name = "y";
    y.m_inputs = {{"value", {last, "value"}}};
    graph.m_nodes.push_back(y);
    return graph;
  }

  // Mostly plain names; one in eight holds path separators, "..", control
  // characters or is very long, since cache file names encode item names.
  std::string RandomName() {
    static const char* const kHostile[] = {"../../escape",   "a/b\\c",    "..",   "tab\there",
                                           "bell\a\x01\x1f", "/absolute", "dot.", "%s%n"};
    if (!Chance(12)) return "Item" + std::to_string(m_random() % 100000);
    if (Chance(15)) return std::string(1000, static_cast<char>('a' + Below(26)));
    return kHostile[Below(sizeof kHostile / sizeof kHostile[0])];
  }

 private:
  static std::string Uid(std::uint32_t group, std::uint64_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012llX", group,
                  static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
    return text;
  }
  static Node MakeNode(const std::string& id, const std::string& op) {
    Node node;
    node.m_id = id;
    node.m_op = op;
    return node;
  }

  std::mt19937_64 m_random;
  std::uint64_t m_nextValue = 0;
  std::uint64_t m_nextCompound = 0;
  std::map<std::string, std::uint64_t> m_order;  // compound uid -> creation order
};

}  // namespace soaktest
