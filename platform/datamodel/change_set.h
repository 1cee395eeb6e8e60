#pragma once

// ChangeSet: the logged edits of one master library between two change
// versions, as GetChanges hands them out (the caller owns the set and deletes
// it through the virtual destructor). Each edit carries the item's whole
// state after it, so applying a set needs no other data. Immutable; any
// thread may read it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/datamodel_export.h"
#include "datamodel/graph.h"

namespace ondrel {
namespace datamodel {

class VELMORA_DATAMODEL_API ChangeSet {
 public:
  struct SEdit {
    std::uint64_t m_version = 0;  // the change version this edit made
    std::string m_uid;
    bool m_existedBefore = false;             // the item existed before the edit
    std::shared_ptr<const ItemData> m_after;  // null: the edit removed the item
  };

  ChangeSet(std::uint64_t libraryToken, std::uint64_t from, std::uint64_t to,
            std::vector<SEdit> edits)
      : m_libraryToken(libraryToken), m_from(from), m_to(to), m_edits(std::move(edits)) {}
  virtual ~ChangeSet();
  ChangeSet(const ChangeSet&) = delete;
  ChangeSet& operator=(const ChangeSet&) = delete;

  // Which master library made the set (unique per library in the process).
  std::uint64_t GetLibraryToken() const { return m_libraryToken; }
  std::uint64_t GetFromVersion() const { return m_from; }
  std::uint64_t GetToVersion() const { return m_to; }
  const std::vector<SEdit>& GetEdits() const { return m_edits; }

 private:
  const std::uint64_t m_libraryToken;
  const std::uint64_t m_from;
  const std::uint64_t m_to;
  const std::vector<SEdit> m_edits;
};

}  // namespace datamodel
}  // namespace ondrel
