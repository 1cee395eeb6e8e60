#pragma once

// CCodeGenerator: the VM back end. Turns a checked program into VM code
// (compiler/bytecode.h), one function per compound, callees first and the
// root compound last as the entry, and fills the program database when one
// is given. Used on one thread, for one compile.

#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/error_reporter.h"
#include "compiler/graph_checker.h"
#include "compiler/target_platform.h"
#include "compiler/vm_program_database.h"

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
  bool GenerateFunction(const SCheckedProgram& program, std::uint32_t index,
                        bytecode::CCodeWriter& out);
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
