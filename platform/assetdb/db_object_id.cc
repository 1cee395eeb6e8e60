/*
 * Builds an id from a VuskUID by storing its text form.
 */
#include "assetdb/db_object_id.h"

namespace mox4 {

DbObjectId::DbObjectId(const VuskUID& uid) {
  char text[VuskUID::kTextLength + 1];
  uid.GetStr(text);
  m_text.assign(text, VuskUID::kTextLength);
}

}  // namespace mox4
