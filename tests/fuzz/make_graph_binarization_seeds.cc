// Writes the seed corpus of the graph stream fuzzer: the stream forms of
// real compile results (with and without a program database, a failed one)
// into the folder given as the only argument.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "graph_builder.h"
#include "host/yr_smart_pointer.h"
#include "results/graph_binarization.h"
#include "results/graph_binarization_stream.h"

namespace {

using namespace velmora_test;
using ondrel::compiler::CGraphBinarization;

// The stream form is built in memory before the file is opened, so a result that cannot be
// serialized leaves no file behind.
bool Write(const std::string& path, const CGraphBinarization& result) {
  std::vector<unsigned char> bytes;
  Vusk::Tal::COutputStream<std::vector<unsigned char>> out(bytes);
  if (ondrel::compiler::SerializeGraphBinarization(out, result) != 0) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first in the expression, so the file is closed even after a short write. It also
  // reports buffered bytes that could not be flushed.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // Has to come before the first result is made, because the first message list to ask for this
  // variable settles whether messages are recorded.
  setenv("VELMORA_ENABLE_GRAPH_EDITING", "", 1);
  CTestLibrary library = MakeLerpLibrary();
  // The one node takes its input from ghost, which this graph does not have, so the compile fails.
  library.Add(Compound("broken", {MakeNode("n", "neg", {{"a", From("ghost")}})}));
  struct SSeed {
    const char* m_file;
    const char* m_item;
    bool m_database;
  };
  const SSeed seeds[] = {{"lerp_db", "lerp", true},
                         {"clamped_lerp_db", "clampedLerp", true},
                         {"clamped_lerp", "clampedLerp", false},
                         {"failed", "broken", false}};
  int status = 0;
  for (const SSeed& seed : seeds) {
    auto result = YRSmartPointer<CGraphBinarization>::Adopt(
        new CGraphBinarization(kesh::fwk::CBinarizationStamp(1, 2, 3, 4)));
    // Code, program database and messages all go into the same result object that is written
    // below.
    result->GetResultCode() = ondrel::compiler::CompileGraph(
        library.Lookup(), "examples", library.Get(seed.m_item),
        ondrel::compiler::TargetPlatform(Vusk::PlatformDescription(),
                                         ondrel::compiler::TargetLanguage::kVM, 0, false),
        ondrel::compiler::OptimizationSettings(false, false), result->GetCodeStorage(),
        seed.m_database ? &result->GetProgramDatabaseContent() : nullptr, nullptr,
        result->GetMessageList());
    result->SetHasProgramDatabase(seed.m_database && result->GetResultCode() == 0);
    // A seed that cannot be written sets the exit code, but the remaining ones are still made.
    if (!Write(std::string(argv[1]) + "/" + seed.m_file, *result)) status = 1;
  }
  return status;
}
