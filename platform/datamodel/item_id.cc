/*
 * Defines the type name pointers that ItemID compares by address.
 */
#include "datamodel/item_id.h"

namespace ondrel {
namespace datamodel {
namespace OndrelType {

const char* const gCompound = "Compound";
const char* const gValueItem = "ValueItem";

// Any kind but kValue gives gCompound.
const char* TypeOfKind(ItemKind kind) { return kind == ItemKind::kValue ? gValueItem : gCompound; }

}  // namespace OndrelType
}  // namespace datamodel
}  // namespace ondrel
