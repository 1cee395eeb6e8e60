#pragma once

// CSlaveItemLibrary: a private copy of a master library at one published or
// applied version, for compiles. It shares the master's journal (to resync
// and to check change sets) but never the master itself. It is owned by the
// slave accessors on it and used by one thread at a time; it sends no
// notifications (nothing edits it but ApplyChanges and Resync).

#include <cstdint>
#include <memory>

#include "datamodel/change_set.h"
#include "datamodel/datamodel_export.h"
#include "datamodel/library_context.h"
#include "datamodel/library_journal.h"

namespace ondrel {
namespace datamodel {

class VELMORA_DATAMODEL_API CSlaveItemLibrary : public CItemLibraryContext {
 public:
  explicit CSlaveItemLibrary(std::shared_ptr<CLibraryJournal> journal);

  bool IsMaster() const override { return false; }
  std::shared_ptr<const LibrarySnapshot> GetSnapshot() const override { return m_snapshot; }
  const ItemData* FindCurrentItem(const std::string& uid) const override {
    return m_snapshot->FindItemByUID(uid);
  }

  std::uint64_t GetSyncVersion() const { return m_snapshot->GetVersion(); }
  std::uint64_t GetMasterSyncVersion() const { return m_journal->GetSyncVersion(); }
  bool ApplyChanges(const ChangeSet* changes);
  void Resync();

 private:
  void SetSnapshot(std::shared_ptr<const LibrarySnapshot> snapshot);

  const std::shared_ptr<CLibraryJournal> m_journal;
  std::shared_ptr<const LibrarySnapshot> m_snapshot;
};

}  // namespace datamodel
}  // namespace ondrel
