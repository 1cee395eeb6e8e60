#pragma once

// The content of items, as the data model stores it and the graph compiler
// reads it. Pure data: immutable once published in a library snapshot.
//
// A value item holds one typed value. A compound holds a graph of nodes; each
// node has an operation name, may reference another item of the library
// (a value item that it reads, or a compound that it instances), and takes its
// inputs from output ports of other nodes of the same graph. What operations
// exist and what they mean is the compiler's business; the data model only
// follows the references to build dependency closures.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ondrel {
namespace datamodel {

enum class ValueType { kFloat, kInt, kBool };

// The type's name in library files and messages: "float", "int", "bool".
inline const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kInt:
      return "int";
    case ValueType::kBool:
      return "bool";
    case ValueType::kFloat:
      break;
  }
  return "float";
}

struct Value {
  ValueType m_type = ValueType::kFloat;
  double m_number = 0.0;  // ints and bools are held exactly as numbers

  // The bits that tell numbers of this type apart, as compiled code does: a
  // float's exact bits (0.0 and -0.0 differ: 1 / x gives inf or -inf; NaNs
  // keep sign and payload), for an int or a bool the number's bits with -0
  // taken as 0, as the compiler takes it.
  std::uint64_t Bits() const {
    const double number = (m_type != ValueType::kFloat && m_number == 0.0) ? 0.0 : m_number;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
  }

  // Equal when of one type and with the same Bits(), so a NaN equals itself.
  bool operator==(const Value& o) const { return m_type == o.m_type && Bits() == o.Bits(); }
  bool operator!=(const Value& o) const { return !(*this == o); }
};

// Where an input port takes its value from: an output port of another node.
struct Connection {
  std::string m_node;  // node id within the same graph
  std::string m_port;  // output port name of that node

  bool operator==(const Connection& o) const { return m_node == o.m_node && m_port == o.m_port; }
  bool operator!=(const Connection& o) const { return !(*this == o); }
};

struct Node {
  std::string m_id;                      // unique within its graph
  std::string m_op;                      // operation name, e.g. "add", "input", "read", "instance"
  std::string m_ref;                     // uid text of a referenced item, or empty
  std::string m_name;                    // port name for "input" and "output" nodes, else empty
  ValueType m_type = ValueType::kFloat;  // declared type of "input", "output", "const"
  Value m_constant;                      // the value of a "const" node
  std::map<std::string, Connection> m_inputs;  // input port name -> source

  bool operator==(const Node& o) const {
    return m_id == o.m_id && m_op == o.m_op && m_ref == o.m_ref && m_name == o.m_name &&
           m_type == o.m_type && m_constant == o.m_constant && m_inputs == o.m_inputs;
  }
  bool operator!=(const Node& o) const { return !(*this == o); }
};

struct Graph {
  std::vector<Node> m_nodes;

  bool operator==(const Graph& o) const { return m_nodes == o.m_nodes; }
  bool operator!=(const Graph& o) const { return !(*this == o); }
};

enum class ItemKind { kCompound, kValue };

// One item as stored: identity, name, tags and content.
struct ItemData {
  std::string m_uid;  // unique id text within the library
  std::string m_name;
  std::string m_tags;
  ItemKind m_kind = ItemKind::kCompound;
  Value m_value;  // value items
  Graph m_graph;  // compounds
};

}  // namespace datamodel
}  // namespace ondrel
