/*
 * Checks a root compound and the compounds it reaches through instances, and builds the program
 * that code generation reads. Walk visits callees before callers and gives each compound to
 * CheckCompound, which checks the nodes one by one, then resolves connections, orders the nodes,
 * infers types and marks what the outputs need. Each of these steps relies on the results of the
 * one before, so the first that fails ends the sequence. m_failed and m_aborted carry the outcome
 * between methods; errors are collected where possible instead of stopping at the first.
 */
#include "compiler/graph_checker.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "datamodel/value_range.h"

namespace ondrel {
namespace compiler {

using datamodel::ItemData;
using datamodel::ItemKind;
using datamodel::Node;
using datamodel::ValueRangeProblem;
using datamodel::ValueType;

namespace {

bool IsNumeric(ValueType type) { return type != ValueType::kBool; }

const std::set<std::string>& BinaryOps() {
  static const std::set<std::string> ops = {"add", "sub",  "mul",     "div",  "min",
                                            "max", "less", "greater", "equal"};
  return ops;
}

bool IsKnownOp(const std::string& op) {
  return BinaryOps().count(op) != 0 || op == "input" || op == "output" || op == "const" ||
         op == "neg" || op == "select" || op == "read" || op == "instance";
}

// Collects a compound's ports of one direction, ordered by name; false when
// two share a name (the later node of the first such pair in `duplicate`).
bool CollectPorts(const ItemData& compound, const char* op, std::vector<SPort>& ports,
                  std::size_t* duplicate) {
  ports.clear();
  const auto& nodes = compound.m_graph.m_nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].m_op == op) ports.push_back(SPort{nodes[i].m_name, nodes[i].m_type, i});
  }
  // Sorting by name makes a compound's signature independent of the order of its nodes. Equal
  // names end up side by side, and the stable sort keeps them in node order, which is why the
  // later node is the one reported.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const SPort& a, const SPort& b) { return a.m_name < b.m_name; });
  for (std::size_t i = 1; i < ports.size(); ++i) {
    if (ports[i].m_name == ports[i - 1].m_name) {
      if (duplicate != nullptr) *duplicate = ports[i].m_node;
      return false;
    }
  }
  return true;
}

}  // namespace

// On false the vectors may be partly filled: a duplicate output name, for instance, is found after
// the inputs have been collected.
bool GetCompoundSignature(const ItemData& compound, std::vector<SPort>& inputs,
                          std::vector<SPort>& outputs) {
  return compound.m_kind == ItemKind::kCompound &&
         CollectPorts(compound, "input", inputs, nullptr) &&
         CollectPorts(compound, "output", outputs, nullptr);
}

// The result is latched in m_aborted, so callers further up can tell an abort from a graph error
// without reading the flag again.
bool CGraphChecker::PollAbort() {
  if (m_abort != nullptr && __atomic_load_n(m_abort, __ATOMIC_ACQUIRE)) m_aborted = true;
  return m_aborted;
}

// Reporting does not stop the check. The caller decides whether to go on, and m_failed makes the
// compound fail in the end.
void CGraphChecker::Error(const ItemData& compound, const Node& node, const std::string& what) {
  m_failed = true;
  m_reporter.Report(ErrorReporter::kError,
                    "compound '" + compound.m_uid + "' node '" + node.m_id + "': " + what);
}

void CGraphChecker::Note(ErrorReporter::ELevel level, const std::string& text) {
  m_reporter.Report(level, text);
}

bool CGraphChecker::Check(const ItemData& root, SCheckedProgram& program) {
  m_program = &program;
  program.m_compounds.clear();
  m_indexByUid.clear();
  m_failed = false;
  // Reported directly, since Error needs a node to name.
  if (root.m_kind != ItemKind::kCompound) {
    m_reporter.Report(ErrorReporter::kError, "item '" + root.m_uid + "' is not a compound");
    return false;
  }
  Walk(root);
  return !m_failed && !m_aborted;
}

void CGraphChecker::Walk(const ItemData& root) {
  // Depth first over the instances, each compound once, without recursion
  // so that the stack it needs does not grow with the chain: `path` holds
  // the compounds being visited, each with the next of its nodes to look at.
  // A compound is checked once all its nodes are looked at, after its
  // callees.
  struct SVisit {
    const ItemData* m_compound;
    std::size_t m_next;
  };
  std::vector<SVisit> path;
  // The keys are views of the items' own uid strings, so the items must stay alive and unchanged
  // during the walk.
  std::unordered_map<std::string_view, std::size_t> pathIndex;  // uid -> index in `path`
  std::unordered_set<std::string_view> visited;                 // checked or being checked
  auto enter = [&](const ItemData& compound) {
    visited.insert(compound.m_uid);
    pathIndex.emplace(compound.m_uid, path.size());
    path.push_back(SVisit{&compound, 0});
  };
  enter(root);
  while (!path.empty()) {
    // This reference ends when enter() grows `path`, so m_next is advanced before that and `visit`
    // is not used afterwards. `compound` refers to the item itself and stays valid.
    SVisit& visit = path.back();
    const ItemData& compound = *visit.m_compound;
    const auto& nodes = compound.m_graph.m_nodes;
    if (visit.m_next == nodes.size()) {
      pathIndex.erase(compound.m_uid);
      path.pop_back();
      SCheckedCompound checked;
      checked.m_item = &compound;
      // A compound that fails is left out of the program but stays in `visited`, so its errors are
      // reported once. Its callers fail later, when they do not find it in m_indexByUid.
      if (!CheckCompound(compound, checked)) {
        if (m_aborted) return;
        continue;
      }
      // The position in m_compounds is also the function index in the code. If A instances B and
      // C, and B instances C, then C gets 0, B gets 1 and A gets 2, so a callee's index is below
      // its caller's.
      m_indexByUid[compound.m_uid] = m_program->m_compounds.size();
      m_program->m_compounds.push_back(std::move(checked));
      continue;
    }
    const Node& node = nodes[visit.m_next++];
    if (PollAbort()) return;
    const ItemData* callee = FindCallee(compound, node);
    if (callee == nullptr) continue;
    auto onPath = pathIndex.find(callee->m_uid);
    // The callee is still being visited, so entering it again would never end. For A -> B -> A the
    // loop lists A and B from the path, and node.m_ref closes the text with A.
    if (onPath != pathIndex.end()) {
      std::string cycle;
      for (std::size_t i = onPath->second; i < path.size(); ++i)
        cycle += path[i].m_compound->m_uid + " -> ";
      Error(compound, node, "instance cycle: " + cycle + node.m_ref);
      continue;
    }
    // A second instance of a finished compound needs no new visit; it is the normal case of a
    // shared callee.
    if (visited.count(callee->m_uid) != 0) continue;
    // `path` already holds the permitted number of compounds, so the callee is reported and not
    // entered.
    if (path.size() == kMaxInstanceDepth) {
      Error(compound, node,
            "instance chain deeper than " + std::to_string(kMaxInstanceDepth) + " (from '" +
                root.m_uid + "')");
      continue;
    }
    enter(*callee);
  }
}

// Null means that there is nothing to enter, not that something went wrong: plain operations and
// valid reads return it too. Problems show only through m_failed.
const ItemData* CGraphChecker::FindCallee(const ItemData& compound, const Node& node) {
  if (node.m_op != "instance" && node.m_op != "read") return nullptr;
  const ItemData* target = m_lookup(node.m_ref);
  if (target == nullptr) {
    Error(compound, node, "references missing item '" + node.m_ref + "'");
    return nullptr;
  }
  if (node.m_op == "read") {
    if (target->m_kind != ItemKind::kValue)
      Error(compound, node, "reads '" + node.m_ref + "', which is not a value item");
    return nullptr;
  }
  if (target->m_kind != ItemKind::kCompound) {
    Error(compound, node, "instances '" + node.m_ref + "', which is not a compound");
    return nullptr;
  }
  return target;
}

bool CGraphChecker::CheckCompound(const ItemData& compound, SCheckedCompound& checked) {
  // m_failed is put aside so that the steps below react to this compound's errors alone; the
  // earlier state is merged back at the end. Without this, one bad compound would stop the checks
  // of unrelated ones.
  const bool failedBefore = m_failed;
  m_failed = false;
  const auto& nodes = compound.m_graph.m_nodes;
  checked.m_nodes.resize(nodes.size());

  std::map<std::string, std::size_t> byId;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // emplace keeps the first node with an id, so the error names the later one.
    if (!byId.emplace(nodes[i].m_id, i).second) Error(compound, nodes[i], "duplicate node id");
  }

  std::size_t duplicate = 0;
  if (!CollectPorts(compound, "input", checked.m_inputs, &duplicate))
    Error(compound, nodes[duplicate], "duplicate input name '" + nodes[duplicate].m_name + "'");
  if (!CollectPorts(compound, "output", checked.m_outputs, &duplicate))
    Error(compound, nodes[duplicate], "duplicate output name '" + nodes[duplicate].m_name + "'");

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (PollAbort()) return false;
    const Node& node = nodes[i];
    if (!IsKnownOp(node.m_op)) {
      Error(compound, node, "unknown operation '" + node.m_op + "'");
      continue;
    }
    if ((node.m_op == "input" || node.m_op == "output") && node.m_name.empty())
      Error(compound, node, node.m_op + " without a name");
    if (node.m_op == "const") {
      if (node.m_constant.m_type != node.m_type) {
        Error(compound, node,
              std::string("constant of type ") + ValueTypeName(node.m_constant.m_type) +
                  " declared as " + ValueTypeName(node.m_type));
      } else if (ValueRangeProblem(node.m_constant) != nullptr) {
        Error(compound, node, std::string("constant is not a valid ") + ValueTypeName(node.m_type));
      }
    } else if (node.m_op == "read") {
      // A value item edited through the library, not loaded from a file.
      const ItemData* target = m_lookup(node.m_ref);
      // A missing target or one of the wrong kind was reported by FindCallee during the walk, so
      // it is passed over here.
      if (target != nullptr && target->m_kind == ItemKind::kValue &&
          ValueRangeProblem(target->m_value) != nullptr) {
        Error(compound, node,
              "reads '" + node.m_ref + "', whose value is not a valid " +
                  ValueTypeName(target->m_value.m_type));
      }
    }
  }

  // The order matters: Order follows the sources that ResolveConnections fills, InferTypes needs
  // source types computed first, and MarkUsed walks the finished order backwards.
  if (!m_failed && ResolveConnections(compound, checked, byId) && Order(compound, checked) &&
      InferTypes(compound, checked)) {
    MarkUsed(compound, checked);
  }
  const bool ok = !m_failed && !m_aborted;
  m_failed = m_failed || failedBefore;
  return ok;
}

// Works in two passes. The first gathers the port names of the nodes, because a connection may
// lead to a node that comes later in the list; the second turns each named connection into a node
// index and an output index.
bool CGraphChecker::ResolveConnections(const ItemData& compound, SCheckedCompound& checked,
                                       const std::map<std::string, std::size_t>& byId) {
  const auto& nodes = compound.m_graph.m_nodes;
  // Output port names first: connections are checked against them.
  std::vector<std::vector<std::string>> inputNames(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    SCheckedNode& out = checked.m_nodes[i];
    if (node.m_op == "instance") {
      auto callee = m_indexByUid.find(node.m_ref);
      if (callee == m_indexByUid.end()) {
        // The callee failed its own checks, which were reported.
        m_failed = true;
        return false;
      }
      out.m_callee = callee->second;
      const SCheckedCompound& target = m_program->m_compounds[callee->second];
      // The callee's ports are sorted by name, so the sources gathered below line up with its
      // m_inputs by index. InferTypes and the call instruction depend on that.
      for (const SPort& port : target.m_inputs) inputNames[i].push_back(port.m_name);
      for (const SPort& port : target.m_outputs) out.m_outputNames.push_back(port.m_name);
    } else if (node.m_op != "output") {
      // Operations other than instance and output have a single output port, called "value". An
      // output node gets none, so nothing can connect to it.
      out.m_outputNames.push_back("value");
    }
    if (node.m_op == "output")
      inputNames[i] = {"value"};
    else if (node.m_op == "neg")
      inputNames[i] = {"a"};
    else if (node.m_op == "select")
      inputNames[i] = {"a", "b", "cond"};
    else if (BinaryOps().count(node.m_op) != 0)
      inputNames[i] = {"a", "b"};
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (PollAbort()) return false;
    const Node& node = nodes[i];
    for (const auto& input : node.m_inputs) {
      // Nodes of the kinds without inputs, such as const, have an empty list, so a connection on
      // them is an error.
      if (std::find(inputNames[i].begin(), inputNames[i].end(), input.first) == inputNames[i].end())
        Error(compound, node, "unknown input port '" + input.first + "'");
    }
    // Going through inputNames rather than the node's own map fixes the order of m_sources. On
    // success there is one source per port, which lets InferTypes index in[0] to in[2] without
    // checking sizes.
    for (const std::string& port : inputNames[i]) {
      auto connection = node.m_inputs.find(port);
      if (connection == node.m_inputs.end()) {
        Error(compound, node, "missing input connection '" + port + "'");
        continue;
      }
      auto source = byId.find(connection->second.m_node);
      if (source == byId.end()) {
        Error(compound, node,
              "input '" + port + "' is connected to missing node '" + connection->second.m_node +
                  "'");
        continue;
      }
      const auto& names = checked.m_nodes[source->second].m_outputNames;
      auto output = std::find(names.begin(), names.end(), connection->second.m_port);
      if (output == names.end()) {
        Error(compound, node,
              "input '" + port + "' is connected to missing port '" + connection->second.m_node +
                  "." + connection->second.m_port + "'");
        continue;
      }
      // A connection to the second output of node 4 is stored as {4, 1}.
      checked.m_nodes[i].m_sources.emplace_back(source->second,
                                                static_cast<std::size_t>(output - names.begin()));
    }
  }
  return !m_failed;
}

bool CGraphChecker::Order(const ItemData& compound, SCheckedCompound& checked) {
  // Depth-first over the sources without recursion, so that long chains do
  // not exhaust the stack. 0 = new, 1 = on the current path, 2 = ordered.
  const auto& nodes = compound.m_graph.m_nodes;
  std::vector<int> state(nodes.size(), 0);
  checked.m_order.clear();
  // Starting from each node, not only from the outputs, puts unused nodes in the order as well, so
  // they are type-checked and can get code when removal is off.
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start] != 0) continue;
    if (PollAbort()) return false;
    std::vector<std::pair<std::size_t, std::size_t>> stack = {{start, 0}};  // node, next source
    state[start] = 1;
    while (!stack.empty()) {
      auto& top = stack.back();
      const auto& sources = checked.m_nodes[top.first].m_sources;
      // A node is appended once its sources are done: if node 0 adds nodes 1 and 2, the order
      // becomes 1, 2, 0.
      if (top.second == sources.size()) {
        state[top.first] = 2;
        checked.m_order.push_back(top.first);
        stack.pop_back();
        continue;
      }
      const std::size_t next = sources[top.second++].first;
      // A source on the current path depends on the node being visited. The stack from that source
      // up to its top is the cycle; a node fed by itself gives the text 'x' -> 'x'.
      if (state[next] == 1) {
        std::string cycle;
        auto from = std::find_if(stack.begin(), stack.end(),
                                 [next](const auto& entry) { return entry.first == next; });
        for (auto it = from; it != stack.end(); ++it)
          cycle += "'" + nodes[it->first].m_id + "' -> ";
        Error(compound, nodes[next], "is part of a cycle: " + cycle + "'" + nodes[next].m_id + "'");
        return false;
      }
      // State 2 needs no action: a source shared by several nodes is ordered only once.
      if (state[next] == 0) {
        state[next] = 1;
        stack.emplace_back(next, 0);
      }
    }
  }
  return true;
}

// Walks the nodes with sources first, so the types read into `in` are already set. After a
// mismatch the output type is still filled in, which lets the nodes downstream be checked and
// their own errors reported in the same run.
bool CGraphChecker::InferTypes(const ItemData& compound, SCheckedCompound& checked) {
  const auto& nodes = compound.m_graph.m_nodes;
  for (std::size_t i : checked.m_order) {
    if (PollAbort()) return false;
    const Node& node = nodes[i];
    SCheckedNode& out = checked.m_nodes[i];
    std::vector<ValueType> in;
    for (const auto& source : out.m_sources)
      in.push_back(checked.m_nodes[source.first].m_outputTypes[source.second]);
    auto mismatch = [&](const std::string& what) {
      Error(compound, node, "type mismatch: " + what);
    };
    const std::string& op = node.m_op;
    if (op == "input") {
      out.m_outputTypes = {node.m_type};
    } else if (op == "const") {
      out.m_outputTypes = {node.m_type};
      out.m_value = node.m_constant;
    } else if (op == "read") {
      // A read of a missing item or of a compound was reported while
      // visiting; the compound's own checks start afresh, so stop here.
      const ItemData* target = m_lookup(node.m_ref);
      if (target == nullptr || target->m_kind != ItemKind::kValue) {
        m_failed = true;
        return false;
      }
      out.m_value = target->m_value;
      out.m_outputTypes = {out.m_value.m_type};
    } else if (op == "output") {
      // m_outputTypes stays empty for an output; the register allocator uses the node's declared
      // type instead.
      if (in[0] != node.m_type)
        mismatch(std::string("output '") + node.m_name + "' is " + ValueTypeName(node.m_type) +
                 " but its value is " + ValueTypeName(in[0]));
    } else if (op == "instance") {
      const SCheckedCompound& callee = m_program->m_compounds[out.m_callee];
      for (std::size_t k = 0; k < callee.m_inputs.size(); ++k) {
        if (in[k] != callee.m_inputs[k].m_type)
          mismatch("input '" + callee.m_inputs[k].m_name + "' takes " +
                   ValueTypeName(callee.m_inputs[k].m_type) + ", not " + ValueTypeName(in[k]));
      }
      // The types follow the callee's m_outputs, matching the order of the names gathered in
      // ResolveConnections, so an output index fits both lists.
      for (const SPort& port : callee.m_outputs) out.m_outputTypes.push_back(port.m_type);
    } else if (op == "neg") {
      if (!IsNumeric(in[0]))
        mismatch(std::string("'a' is ") + ValueTypeName(in[0]) + ", not a number");
      out.m_outputTypes = {in[0]};
    } else if (op == "select") {  // sources: a, b, cond
      if (in[2] != ValueType::kBool)
        mismatch(std::string("condition is ") + ValueTypeName(in[2]) + ", not bool");
      if (in[0] != in[1])
        mismatch(std::string("'a' is ") + ValueTypeName(in[0]) + " but 'b' is " +
                 ValueTypeName(in[1]));
      out.m_outputTypes = {in[0]};
    } else {  // two operands
      if (in[0] != in[1]) {
        mismatch(std::string("'a' is ") + ValueTypeName(in[0]) + " but 'b' is " +
                 ValueTypeName(in[1]));
      } else if (op != "equal" && !IsNumeric(in[0])) {
        mismatch("'" + op + "' takes numbers, not " + ValueTypeName(in[0]));
      }
      const bool comparison = op == "less" || op == "greater" || op == "equal";
      // Comparisons yield bool whatever they compare: less on two ints gives a bool, while add on
      // them gives an int. Only equal accepts bool operands.
      out.m_outputTypes = {comparison ? ValueType::kBool : in[0]};
    }
  }
  return !m_failed;
}

void CGraphChecker::MarkUsed(const ItemData& compound, SCheckedCompound& checked) {
  const auto& nodes = compound.m_graph.m_nodes;
  // The order puts sources first, so walking it backwards reaches every
  // source after the nodes that read it.
  for (auto it = checked.m_order.rbegin(); it != checked.m_order.rend(); ++it) {
    SCheckedNode& node = checked.m_nodes[*it];
    // Outputs are the starting points. An instance counts as used when one of its outputs is read,
    // and then its inputs are all needed.
    if (nodes[*it].m_op == "output") node.m_used = true;
    if (!node.m_used) continue;
    for (const auto& source : node.m_sources) checked.m_nodes[source.first].m_used = true;
  }
  // Unused nodes are only noted, not failed, and they stay in m_order; whether they get code is
  // the generator's choice. Input nodes that nothing reads are noted too.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!checked.m_nodes[i].m_used)
      Note(ErrorReporter::kLevel1,
           "compound '" + compound.m_uid + "' node '" + nodes[i].m_id + "': unused");
  }
  if (checked.m_outputs.empty())
    Note(ErrorReporter::kLevel2, "compound '" + compound.m_uid + "' has no outputs");
}

}  // namespace compiler
}  // namespace ondrel
