/*
 * Builds the multi-line version report; the plug-in library is opened just long enough to call its
 * version entry, and a failure to load it or find the entry becomes text in the report instead of
 * an error.
 */
#include "velmora/version_text.h"

#include <dlfcn.h>

#include "compiler/target_language.h"
#include "compiler/versions.h"

namespace velmora {
namespace {

std::string PluginVersion(const std::string& path) {
  // RTLD_NODELETE as in CPluginHost: the plug-in's code stays mapped.
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return "cannot be loaded";
  auto entry = reinterpret_cast<const char* (*)()>(dlsym(library, "zebPluginVersion"));
  // The text is copied into a std::string before dlclose, so the result does not point into the
  // library.
  std::string version = entry != nullptr ? entry() : "unknown (no version entry)";
  dlclose(library);
  return version;
}

// Clang is tested first because it defines __GNUC__ too.
std::string BuildCompiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace

std::string VersionText(const std::string& pluginPath) {
  using ondrel::compiler::TargetLanguage;
  // The C++ year is cut out of __cplusplus: 201703 / 100 is 2017, and % 100 leaves 17.
  return std::string("velmora ") + VELMORA_VERSION + "\n" +
         "plug-in: " + PluginVersion(pluginPath) + " (" + pluginPath + ")\n" +
         "graph compiler: version " + std::to_string(ondrel::compiler::GetCompilerVersion()) +
         "\n" + "back end: " + TargetLanguage::ToShortString(TargetLanguage::kVM) + ", version " +
         std::to_string(ondrel::compiler::GetBackendVersion(0)) + "\n" +
         "built with: " + BuildCompiler() + ", C++" + std::to_string(__cplusplus / 100 % 100) +
         "\n";
}

}  // namespace velmora
