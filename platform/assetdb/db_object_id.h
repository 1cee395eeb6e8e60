#pragma once

// DbObjectId: the name of an object in the asset database. It is its text:
// an item's uid text as given, or the canonical 36-character form of a
// VuskUID. A plain value; any thread may use it.

#include <string>

#include "assetdb/assetdb_export.h"
#include "identifiers/vusk_uid.h"

namespace mox4 {

class VELMORA_ASSETDB_API DbObjectId {
 public:
  DbObjectId() = default;  // the empty id
  explicit DbObjectId(std::string text) : m_text(std::move(text)) {}
  explicit DbObjectId(const char* text) : m_text(text == nullptr ? "" : text) {}
  explicit DbObjectId(const VuskUID& uid);

  const std::string& GetStr() const { return m_text; }
  bool IsEmpty() const { return m_text.empty(); }

  bool operator<(const DbObjectId& o) const { return m_text < o.m_text; }
  bool operator==(const DbObjectId& o) const { return m_text == o.m_text; }
  bool operator!=(const DbObjectId& o) const { return !(*this == o); }

 private:
  std::string m_text;
};

}  // namespace mox4
