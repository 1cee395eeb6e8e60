// Feeds arbitrary text to the library file loader. A text is either refused
// with a LibraryFileError (any other exception escapes and is a fault) or
// read in full; every number read must fit its type, what is read must
// format into a file that reads back the same, with the same content
// digests, must load into a library without an edit being refused, and
// every compound of a small enough library must compile or fail with an
// error message, and run on the VM when it compiles.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "compiler/vm.h"
#include "datamodel/content_digest.h"
#include "datamodel/library_file.h"
#include "datamodel/master_library.h"
#include "datamodel/value_range.h"

namespace {

using namespace ondrel;

class CCountingReporter : public compiler::ErrorReporter {
 public:
  using ErrorReporter::Report;
  void Report(ELevel level, const char*) override { m_errors += level == kError ? 1 : 0; }
  int m_errors = 0;
};

void CompileEach(const datamodel::SLibraryContent& content) {
  std::map<std::string, const datamodel::ItemData*> items;
  std::size_t nodes = 0;
  for (const datamodel::ItemData& item : content.m_items) {
    items[item.m_uid] = &item;
    nodes += item.m_graph.m_nodes.size();
  }
  if (nodes > 2000) return;  // keep each run short; the soak and tests cover size
  const compiler::ItemLookup lookup =
      [&items](const std::string& uid) -> const datamodel::ItemData* {
    auto found = items.find(uid);
    return found == items.end() ? nullptr : found->second;
  };
  const compiler::TargetPlatform platform(Vusk::PlatformDescription(),
                                          compiler::TargetLanguage::kVM, 0, false);
  for (const datamodel::ItemData& item : content.m_items) {
    if (item.m_kind != datamodel::ItemKind::kCompound) continue;
    compiler::backend::DataStorage code;
    compiler::backend::vmbackend::VMProgramDatabase database;
    CCountingReporter reporter;
    const int result = compiler::CompileGraph(lookup, content.m_libraryId, item, platform,
                                              compiler::OptimizationSettings(true, true), code,
                                              &database, nullptr, reporter);
    if (result != 0) {
      if (reporter.m_errors == 0) __builtin_trap();  // a failure must say why
      continue;
    }
    compiler::CVMProgram program;
    std::string error;
    if (!program.Load(code.GetBuffer(0), code.GetNeededSize(), error)) __builtin_trap();
    std::vector<compiler::VMValue> inputs, outputs;
    for (auto type : program.GetSignature(program.GetEntryFunction()).m_inputs)
      inputs.push_back(compiler::VMValue::ZeroOf(type));
    program.Run(inputs, outputs, error);
  }
}

void CheckNumbersFit(const datamodel::SLibraryContent& content) {
  for (const datamodel::ItemData& item : content.m_items) {
    if (datamodel::ValueRangeProblem(item.m_value) != nullptr) __builtin_trap();
    for (const datamodel::Node& node : item.m_graph.m_nodes) {
      if (datamodel::ValueRangeProblem(node.m_constant) != nullptr) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  datamodel::SLibraryContent content;
  try {
    content = datamodel::LibraryFile::Parse(text, "fuzz.json");
  } catch (const datamodel::LibraryFileError&) {
    return 0;
  }
  CheckNumbersFit(content);
  const std::string formatted = datamodel::LibraryFile::Format(content);
  datamodel::SLibraryContent again;
  try {
    again = datamodel::LibraryFile::Parse(formatted, "formatted.json");
  } catch (const datamodel::LibraryFileError&) {
    __builtin_trap();  // what was written out must read back
  }
  if (datamodel::LibraryFile::Format(again) != formatted ||
      again.m_items.size() != content.m_items.size())
    __builtin_trap();
  for (std::size_t i = 0; i < content.m_items.size(); ++i) {
    if (datamodel::ComputeContentDigest(again.m_items[i]) !=
        datamodel::ComputeContentDigest(content.m_items[i]))
      __builtin_trap();  // the file lost something the compiler sees
  }

  std::shared_ptr<datamodel::CMasterItemLibrary> library =
      datamodel::CMasterItemLibrary::Create(content.m_libraryId);
  library->BeginChanges();
  for (const datamodel::ItemData& item : content.m_items)
    library->AddItem(item);  // throws: a fault
  library->EndChanges();
  CompileEach(content);
  return 0;
}
