#pragma once

// CGraphChecker: the front end of the graph compiler. Starting from one
// compound it follows the instances to every compound it needs, checks each
// graph and works out the types, the order of evaluation and which nodes
// matter, and reports every problem it finds through the reporter, naming
// the compound and the node. Used on one thread, for one compile.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/error_reporter.h"
#include "datamodel/graph.h"

namespace ondrel {
namespace compiler {

// The longest chain of instances a compile takes, the root included; a
// deeper one is refused with an error naming the compound where it goes too
// deep. Each compound of a chain needs a function of its own, and the code
// holds at most bytecode::kMaxFunctions.
constexpr std::size_t kMaxInstanceDepth = bytecode::kMaxFunctions;

// Finds an item of the library being compiled by its uid; null when there is
// none. The items must stay valid for the whole compile.
using ItemLookup = std::function<const datamodel::ItemData*(const std::string& uid)>;

// A named, typed port of a compound: one of its "input" or "output" nodes.
struct SPort {
  std::string m_name;
  datamodel::ValueType m_type;
  std::size_t m_node;  // index in the compound's graph
};

struct SCheckedNode {
  // Where each input comes from, in the order of the input port names:
  // (node index, output index).
  std::vector<std::pair<std::size_t, std::size_t>> m_sources;
  std::vector<std::string> m_outputNames;           // "value", or the callee's outputs
  std::vector<datamodel::ValueType> m_outputTypes;  // same order
  std::size_t m_callee = 0;                         // "instance": index of the callee compound
  datamodel::Value m_value;                         // "const" and "read": the value
  bool m_used = false;                              // some output depends on it
};

struct SCheckedCompound {
  const datamodel::ItemData* m_item = nullptr;
  std::vector<SCheckedNode> m_nodes;  // by graph index
  std::vector<std::size_t> m_order;   // every node, each after its sources
  std::vector<SPort> m_inputs;        // ordered by name
  std::vector<SPort> m_outputs;       // ordered by name
};

// Every compound, callees before their callers; the checked root is last.
struct SCheckedProgram {
  std::vector<SCheckedCompound> m_compounds;
};

// The signature of a compound as its function takes and returns values:
// inputs and outputs ordered by name. False when the item is not a compound
// or two of its ports of one direction share a name.
bool GetCompoundSignature(const datamodel::ItemData& compound, std::vector<SPort>& inputs,
                          std::vector<SPort>& outputs);

class CGraphChecker {
 public:
  // `abort` may be null; see compiler/compile.h for how it is read.
  CGraphChecker(const ItemLookup& lookup, ErrorReporter& reporter, const bool* abort)
      : m_lookup(lookup), m_reporter(reporter), m_abort(abort) {}

  // Checks `root` and everything it instances. False when an error was
  // reported or the compile was aborted; `program` is complete only on true.
  bool Check(const datamodel::ItemData& root, SCheckedProgram& program);

  bool IsAborted() const { return m_aborted; }

 private:
  void Walk(const datamodel::ItemData& root);
  // The compound that `node` instances; null, with any problem reported,
  // when it instances nothing or something that is not a compound.
  const datamodel::ItemData* FindCallee(const datamodel::ItemData& compound,
                                        const datamodel::Node& node);
  bool CheckCompound(const datamodel::ItemData& compound, SCheckedCompound& checked);
  bool ResolveConnections(const datamodel::ItemData& compound, SCheckedCompound& checked,
                          const std::map<std::string, std::size_t>& byId);
  bool Order(const datamodel::ItemData& compound, SCheckedCompound& checked);
  bool InferTypes(const datamodel::ItemData& compound, SCheckedCompound& checked);
  void MarkUsed(const datamodel::ItemData& compound, SCheckedCompound& checked);
  bool PollAbort();
  void Error(const datamodel::ItemData& compound, const datamodel::Node& node,
             const std::string& what);
  void Note(ErrorReporter::ELevel level, const std::string& text);

  const ItemLookup& m_lookup;
  ErrorReporter& m_reporter;
  const bool* m_abort;
  bool m_aborted = false;
  bool m_failed = false;
  SCheckedProgram* m_program = nullptr;
  std::map<std::string, std::size_t> m_indexByUid;  // compounds that passed their checks
};

}  // namespace compiler
}  // namespace ondrel
