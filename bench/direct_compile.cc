// The peer of the end-to-end benchmark: loads a library file and calls the
// graph compiler directly on every compound, one after the other on one
// thread, with the options `velmora binarize` uses by default. No pool, no
// handles, no stamps, no cache. Exit status 0 when every compile succeeded.
//
//   velmora_direct_compile LIBRARY

#include <cstdio>
#include <exception>
#include <string>

#include "compiler/compile.h"
#include "compiler/data_storage.h"
#include "compiler/error_reporter.h"
#include "compiler/target_platform.h"
#include "datamodel/accessors.h"
#include "datamodel/library_file.h"
#include "datamodel/master_library.h"
#include "framework/binarization_options.h"
#include "identifiers/vusk_uid.h"

namespace {

class CDroppingReporter final : public ondrel::compiler::ErrorReporter {
 public:
  void Report(ELevel, const char*) override {}
  using ErrorReporter::Report;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  try {
    auto library = ondrel::datamodel::LibraryFile::Load(argv[1]);
    const ondrel::datamodel::MasterItemLibraryAccessor accessor(library);
    const kesh::fwk::SOndrelCompilerOptions options;
    const ondrel::compiler::TargetPlatform platform(options.m_platform, options.m_targetLanguage,
                                                    static_cast<int>(options.m_platformSetting),
                                                    false);
    ondrel::compiler::OptimizationSettings optimization(true, true);
    optimization.m_removeUnusedNodes = options.m_optimizationSetting != 0;
    int failures = 0;
    for (const ondrel::datamodel::ItemID& id : library->GetItemIDs()) {
      const ondrel::datamodel::ItemData* item =
          library->FindCurrentItem(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(id));
      if (item == nullptr || item->m_kind != ondrel::datamodel::ItemKind::kCompound) continue;
      ondrel::compiler::backend::DataStorage storage;
      CDroppingReporter reporter;
      bool abort = false;
      const int code = ondrel::compiler::Compile(accessor, id, VuskUID(), VuskUID(), platform,
                                                 optimization, storage, nullptr, &abort, &reporter);
      if (code != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
