#pragma once

// CModuleLibrary: one module given with --module, loaded with dlopen after
// the plug-in. Construction loads it and checks that it is a module of this
// SDK's version; Register and Unregister call its entries with the manager.
// Destruction closes it: only after the manager is gone, since the manager
// owns the module's factories (framework/module_entry.h). Main thread only.

#include <string>

#include "framework/binarization_manager.h"

namespace velmora {

class CModuleLibrary {
 public:
  // Throws CInputError naming the path when the file is missing, cannot be
  // loaded, is not a module, or was built for another SDK version.
  explicit CModuleLibrary(std::string path);
  ~CModuleLibrary();
  CModuleLibrary(const CModuleLibrary&) = delete;
  CModuleLibrary& operator=(const CModuleLibrary&) = delete;

  // Calls velmoraModuleRegister; throws CInputError when it fails.
  void Register(kesh::fwk::IBinarizationManager& manager);
  // Calls velmoraModuleUnregister (when the module has one) after a
  // successful Register; nothing otherwise.
  void Unregister(kesh::fwk::IBinarizationManager& manager);
  const std::string& GetPath() const { return m_path; }
  // Whether both are one library (dlopen gave the same handle).
  bool IsSameLibrary(const CModuleLibrary& other) const { return m_library == other.m_library; }

 private:
  const std::string m_path;
  void* m_library = nullptr;  // dlopen handle
  bool (*m_register)(kesh::fwk::IBinarizationManager*) = nullptr;
  void (*m_unregister)(kesh::fwk::IBinarizationManager*) = nullptr;  // null: none
  bool m_registered = false;
};

}  // namespace velmora
