// The module's entries, looked up by name by a host that has loaded the
// plug-in and then this module. UI thread, before any handle on a value item
// is made (register) and after the last one is gone (unregister).

#include "datamodel/item_id.h"
#include "framework/binarization_manager.h"
#include "value_text_factory.h"

#define VALUE_TEXT_ENTRY extern "C" __attribute__((visibility("default")))

// Registers the value-text factory under the value items' type pointer. The
// manager owns the factory: keep the module loaded until the manager is
// destroyed or velmoraModuleUnregister has run.
VALUE_TEXT_ENTRY bool velmoraModuleRegister(kesh::fwk::IBinarizationManager* manager) {
  if (manager == nullptr) return false;
  manager->RegisterFactory(ondrel::datamodel::OndrelType::gValueItem,
                           new valuetext::CValueTextFactory());
  return true;
}

// Destroys the factory; value items have no factory afterwards.
VALUE_TEXT_ENTRY void velmoraModuleUnregister(kesh::fwk::IBinarizationManager* manager) {
  if (manager != nullptr) manager->UnregisterFactory(ondrel::datamodel::OndrelType::gValueItem);
}
