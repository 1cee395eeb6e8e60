#pragma once

// VMProgramDatabase: what a debugger needs to map VM code back to the graph.
// Compile fills it when asked (compiler/compile.h); the result that owns it
// is then only read. The first nine members, in this order, are what the
// stream form of a result carries; keep them first and in this order.
//
// Keys are DataIDs of nodes and compounds (compiler/data_id.h). Code offsets
// count bytes from the first byte of the code; registers are indices into a
// function's register file (compiler/bytecode.h).

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "compiler/compiler_export.h"
#include "compiler/data_id.h"

namespace ondrel {
namespace compiler {
namespace backend {
namespace vmbackend {

class VELMORA_COMPILER_API VMProgramDatabase {
 public:
  struct WatchTagInfo {
    core::DataID m_id;  // the node watched
  };
  struct FunctionDefinition {
    core::DataID m_id;          // the compound the function was compiled from
    std::uint64_t m_entry = 0;  // code offset of the function's body
  };
  using CodeRange = std::pair<std::uint32_t, std::uint32_t>;
  using RegisterList = std::vector<std::uint32_t>;

  // 1. Watch tags, numbered from 1 in code order: one per node that holds a
  // value (compiler/vm.h reads a node's value by its tag).
  std::map<std::uint64_t, WatchTagInfo> m_watchTags;
  // 2. Node -> [first, end) code offsets of the instructions emitted for it;
  // first == end for nodes without code of their own (inputs).
  std::map<core::DataID, CodeRange> m_codeRanges;
  // 3. Node -> (function index, register) of its first output.
  std::map<core::DataID, std::pair<std::uint32_t, std::uint32_t>> m_valueLocations;
  // 4. Code offset of each instruction -> the node it was emitted for.
  std::map<std::uint32_t, core::DataID> m_instructionNodes;
  // 5. Node -> the registers of its inputs, in the order of its port names.
  std::map<core::DataID, RegisterList> m_inputRegisters;
  // 6. Function index -> the compound it implements and its entry.
  std::map<std::uint32_t, FunctionDefinition> m_functions;
  // 7. Node -> the registers of all its outputs, in the order of their names.
  std::map<core::DataID, RegisterList> m_outputRegisters;
  // 8. Whether optimisations may have left nodes without code.
  bool m_optimized = false;
  // 9. Index of the function that runs first.
  std::uint32_t m_entryFunction = 0;
};

}  // namespace vmbackend
}  // namespace backend
}  // namespace compiler
}  // namespace ondrel
