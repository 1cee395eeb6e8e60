#pragma once

// The graph VM: loads code in the format of compiler/bytecode.h, checks all
// of it before it runs anything, and runs the entry function (or any other)
// on given inputs.
//
// CVMProgram::Load never trusts the bytes: bad code gives false and an error
// text, never a crash. A loaded program is immutable and may be run from
// several threads at once, each with its own CVMWatch.
//
// Watching: a CVMWatch names nodes by their watch tags in the program
// database that came with the code; a run records, for each watched node, the
// value it computed last (the last call, when its compound's function runs
// more than once).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/compiler_export.h"
#include "compiler/operations.h"
#include "compiler/vm_program_database.h"
#include "compiler/vm_value.h"

namespace ondrel {
namespace compiler {

class VELMORA_COMPILER_API CVMWatch {
 public:
  // Watches the node of `tag`; false when the database has no such tag or no
  // value location for its node.
  bool Watch(const backend::vmbackend::VMProgramDatabase& database, std::uint64_t tag);
  // The value the node of `tag` held when it was last computed; false when it
  // is not watched or was not computed.
  bool GetValue(std::uint64_t tag, VMValue& value) const;

 private:
  friend class CVMProgram;
  using Location = std::pair<std::uint32_t, std::uint32_t>;  // function, register

  std::map<std::uint64_t, Location> m_tags;
  std::map<Location, VMValue> m_values;
};

class VELMORA_COMPILER_API CVMProgram {
 public:
  struct SSignature {
    std::vector<bytecode::EType> m_inputs;
    std::vector<bytecode::EType> m_outputs;
  };

  // Checks and decodes the code; false with `error` set when it is not valid.
  bool Load(const char* bytes, std::uint64_t length, std::string& error);

  std::uint32_t GetFunctionCount() const { return static_cast<std::uint32_t>(m_functions.size()); }
  std::uint32_t GetEntryFunction() const { return m_entry; }
  const SSignature& GetSignature(std::uint32_t function) const {
    return m_functions[function].m_signature;
  }

  // Runs `function` (the entry function in the first form). False with
  // `error` set when the inputs do not match the signature in number and
  // types, or when the run fails (integer division by zero).
  bool Run(const std::vector<VMValue>& inputs, std::vector<VMValue>& outputs, std::string& error,
           CVMWatch* watch = nullptr) const;
  bool Run(std::uint32_t function, const std::vector<VMValue>& inputs,
           std::vector<VMValue>& outputs, std::string& error, CVMWatch* watch = nullptr) const;

 private:
  struct SInstruction {
    const bytecode::SOperation* m_operation = nullptr;
    std::uint32_t m_offset = 0;  // code offset, for error texts
    std::uint16_t m_dst = 0;
    // Operations on registers: the sources in code order; those the
    // operation does not have stay 0, a register that exists since dst does.
    std::uint16_t m_sources[bytecode::kMaxSources] = {};
    VMValue m_constant;          // CONST
    std::uint16_t m_callee = 0;  // CALL
    std::vector<std::uint16_t> m_args, m_results;
  };
  struct SFunction {
    SSignature m_signature;
    std::vector<bytecode::EType> m_registerTypes;
    std::vector<std::uint16_t> m_outputRegisters;
    std::vector<SInstruction> m_code;  // the last one is RET
  };
  class CFunctionDecoder;  // vm_load.cc
  class CInterpreter;      // vm_run.cc

  // Decodes and checks the body of function `index`; the functions below
  // it are loaded.
  bool LoadFunction(const unsigned char* code, std::uint64_t length, std::uint32_t index,
                    std::uint32_t offset, std::uint32_t size, SFunction& function,
                    std::string& error) const;
  // "function F at offset O", for error texts.
  static std::string At(std::uint32_t function, std::size_t offset);

  std::vector<SFunction> m_functions;
  std::uint32_t m_entry = 0;
};

}  // namespace compiler
}  // namespace ondrel
