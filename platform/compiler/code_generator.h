#pragma once

// CCodeGenerator: the VM back end. Turns a checked program into VM code
// (compiler/bytecode.h), one function per compound, callees first and the
// root compound last as the entry, and fills the program database when one
// is given. Used on one thread, for one compile.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/error_reporter.h"
#include "compiler/graph_checker.h"
#include "compiler/target_platform.h"
#include "compiler/vm_program_database.h"
#include "compiler/vm_value.h"

namespace ondrel {
namespace compiler {

class CCodeGenerator {
 public:
  // `libraryId` goes into the program database's keys; `database` and
  // `abort` may be null (see compiler/compile.h for how `abort` is read).
  CCodeGenerator(const std::string& libraryId, const OptimizationSettings& settings,
                 backend::vmbackend::VMProgramDatabase* database, ErrorReporter& reporter,
                 const bool* abort)
      : m_libraryId(libraryId),
        m_settings(settings),
        m_database(database),
        m_reporter(reporter),
        m_abort(abort) {}

  // False when a limit of the format is exceeded (reported) or the compile
  // was aborted; `code` is complete only on true.
  bool Generate(const SCheckedProgram& program, std::vector<unsigned char>& code);

 private:
  // The registers of one function: the inputs first, in signature order,
  // then the outputs of every node that gets code, in evaluation order.
  struct SRegisterFile {
    std::vector<bytecode::EType> m_types;
    std::vector<std::vector<std::uint16_t>> m_ofNode;  // by node index
  };

  // The function of compound `index`, in steps: its registers, its header,
  // each node's code and program database entries, RET.
  bool GenerateFunction(const SCheckedProgram& program, std::uint32_t index,
                        bytecode::CCodeWriter& out);
  bool Emitted(const SCheckedCompound& compound, std::size_t node) const;
  // False, reported, when the compound needs more registers than the format has.
  bool AllocateRegisters(const SCheckedCompound& compound, SRegisterFile& registers);
  static void WriteFunctionHeader(const SCheckedCompound& compound, const SRegisterFile& registers,
                                  bytecode::CCodeWriter& out);
  // `in` are the node's source registers, `own` its output registers;
  // `known` the registers whose value folding knows, kept up to date.
  void WriteNode(const SCheckedCompound& compound, std::size_t node,
                 const std::vector<std::uint16_t>& in, const std::vector<std::uint16_t>& own,
                 std::map<std::uint16_t, VMValue>& known, bytecode::CCodeWriter& out);
  // The node's entries in the program database; its code is [begin, end).
  void RecordNode(const SCheckedCompound& compound, std::uint32_t function, std::size_t node,
                  const std::vector<std::uint16_t>& in, const std::vector<std::uint16_t>& own,
                  std::uint32_t begin, std::uint32_t end);
  core::DataID NodeID(const SCheckedCompound& compound, std::uint32_t function,
                      const std::string& node) const;
  bool Aborted() const;

  const std::string m_libraryId;
  OptimizationSettings m_settings;
  backend::vmbackend::VMProgramDatabase* m_database;
  ErrorReporter& m_reporter;
  const bool* m_abort;
  std::uint64_t m_nextWatchTag = 1;
};

}  // namespace compiler
}  // namespace ondrel
