/*
 * Holds a slave's copy of a library as an immutable snapshot, moved forward by change sets or
 * replaced whole from the journal. Both ways end in SetSnapshot, which refreshes the uid records
 * and walks the live closures again.
 */
#include "datamodel/slave_library.h"

namespace ondrel {
namespace datamodel {

CSlaveItemLibrary::CSlaveItemLibrary(std::shared_ptr<CLibraryJournal> journal)
    : CItemLibraryContext(journal->GetLibraryId()),
      m_journal(std::move(journal)),
      m_snapshot(m_journal->GetSnapshot()) {}

bool CSlaveItemLibrary::ApplyChanges(const ChangeSet* changes) {
  if (changes == nullptr || changes->GetLibraryToken() != m_journal->GetToken() ||
      changes->GetFromVersion() != GetSyncVersion()) {
    return false;
  }
  // Edits go into a copy, so a mismatch found halfway returns false with the current snapshot
  // intact.
  LibrarySnapshot::ItemMap items = m_snapshot->GetItems();
  for (const ChangeSet::SEdit& edit : changes->GetEdits()) {
    auto it = items.find(edit.m_uid);
    if ((it != items.end()) != edit.m_existedBefore) return false;
    if (edit.m_after) {
      items[edit.m_uid] = edit.m_after;
    } else {
      items.erase(it);
    }
  }
  SetSnapshot(std::make_shared<const LibrarySnapshot>(GetLibraryId(), changes->GetToVersion(),
                                                      std::move(items)));
  return true;
}

void CSlaveItemLibrary::Resync() { SetSnapshot(m_journal->GetSnapshot()); }

void CSlaveItemLibrary::SetSnapshot(std::shared_ptr<const LibrarySnapshot> snapshot) {
  m_snapshot = std::move(snapshot);
  RefreshUidRecords();
  for (const auto& closure : LiveClosures()) WalkClosure(*closure);
}

}  // namespace datamodel
}  // namespace ondrel
