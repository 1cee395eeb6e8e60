// The module's entries, looked up by name by a host that has loaded the
// plug-in and then this module. UI thread, before any handle on a value item
// is made (register) and after the last one is gone (unregister).

#include "framework/module_entry.h"

#include "datamodel/item_id.h"
#include "value_text_factory.h"

// The SDK this module was built against: a host refuses it when its own
// differs in major or minor version.
VELMORA_MODULE_ENTRY unsigned long velmoraModuleSdkVersion() { return VELMORA_SDK_VERSION; }

// Registers the value-text factory under the value items' type pointer. The
// manager owns the factory: keep the module loaded until the manager is
// destroyed or velmoraModuleUnregister has run.
VELMORA_MODULE_ENTRY bool velmoraModuleRegister(kesh::fwk::IBinarizationManager* manager) {
  if (manager == nullptr) return false;
  manager->RegisterFactory(ondrel::datamodel::OndrelType::gValueItem,
                           new valuetext::CValueTextFactory());
  return true;
}

// Destroys the factory; value items have no factory afterwards.
VELMORA_MODULE_ENTRY void velmoraModuleUnregister(kesh::fwk::IBinarizationManager* manager) {
  if (manager != nullptr) manager->UnregisterFactory(ondrel::datamodel::OndrelType::gValueItem);
}
