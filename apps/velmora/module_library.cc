/*
 * Loads a module and checks it before any of its registration code is called. The constructor
 * resolves the entry points and throws with the library closed if one it needs is missing or the
 * SDK version does not fit. Register and Unregister then pass the manager to those entries, with
 * m_registered linking the two.
 */
#include "velmora/module_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "framework/module_entry.h"
#include "velmora/command_error.h"

namespace velmora {
namespace {

// The number packs major, minor and patch in decimal: 10203 gives "1.2.3".
std::string VersionText(unsigned long version) {
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

// Dropping the last two digits ignores the patch: 10203 and 10299 match, 10300 does not.
bool SameMinorVersion(unsigned long a, unsigned long b) { return a / 100 == b / 100; }

}  // namespace

CModuleLibrary::CModuleLibrary(std::string path) : m_path(std::move(path)) {
  const std::string rebuild =
      "; rebuild it against the velmora SDK " + VersionText(VELMORA_SDK_VERSION);
  struct stat info {};
  // Only a path with a slash is checked here, since dlopen searches the library folders for a bare
  // name.
  if (m_path.find('/') != std::string::npos && stat(m_path.c_str(), &info) != 0) {
    throw CInputError("cannot load the module " + m_path + ": " + std::strerror(errno));
  }
  // RTLD_NODELETE, as for the plug-in: a worker the pool gave up waiting
  // for may still be in the module's code when it is closed.
  m_library = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_library == nullptr) {
    // Kept in a variable because dlerror clears its message, so a second call would return null.
    const char* why = dlerror();
    throw CInputError("cannot load the module " + m_path + ": " + (why ? why : "unknown error"));
  }
  m_register = reinterpret_cast<kesh::fwk::ModuleRegisterEntry>(
      dlsym(m_library, kesh::fwk::kModuleRegisterEntry));
  auto version = reinterpret_cast<kesh::fwk::ModuleSdkVersionEntry>(
      dlsym(m_library, kesh::fwk::kModuleSdkVersionEntry));
  m_unregister = reinterpret_cast<kesh::fwk::ModuleUnregisterEntry>(
      dlsym(m_library, kesh::fwk::kModuleUnregisterEntry));
  // The order matters: version is called only once it is known not to be null.
  std::string problem;
  if (m_register == nullptr) {
    problem =
        " is not a velmora module (it has no " + std::string(kesh::fwk::kModuleRegisterEntry) + ")";
  } else if (version == nullptr) {
    problem = " was built for another SDK version (it does not say which)" + rebuild;
  } else if (!SameMinorVersion(version(), VELMORA_SDK_VERSION)) {
    problem = " was built for the velmora SDK " + VersionText(version()) + rebuild;
  }
  if (!problem.empty()) {
    // The destructor does not run when a constructor throws, so the library is closed here.
    dlclose(m_library);
    throw CInputError("the module " + m_path + problem);
  }
}

CModuleLibrary::~CModuleLibrary() { dlclose(m_library); }

void CModuleLibrary::Register(kesh::fwk::IBinarizationManager& manager) {
  // A failed call leaves m_registered false, so Unregister will not call the module.
  if (!m_register(&manager)) {
    throw CInputError("the module " + m_path + " could not register its kinds of item");
  }
  m_registered = true;
}

void CModuleLibrary::Unregister(kesh::fwk::IBinarizationManager& manager) {
  if (m_registered && m_unregister != nullptr) m_unregister(&manager);
  // Cleared so that a second Unregister does nothing.
  m_registered = false;
}

}  // namespace velmora
