#pragma once

// CLibraryJournal: what a master library shares with its slaves and with the
// compile threads: the last published snapshot, the synchronisation and
// change versions, and the log of edits. It outlives the master as long as a
// slave or a master accessor holds it, so worker threads never keep the
// master itself alive.
//
// Thread safety: the versions are atomics, readable from any thread without
// a lock; the snapshot and the log are guarded by m_mutex. Only the master
// (on its editing thread) records and publishes.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "datamodel/change_set.h"
#include "datamodel/datamodel_export.h"
#include "datamodel/library_snapshot.h"

namespace ondrel {
namespace datamodel {

class VELMORA_DATAMODEL_API CLibraryJournal {
 public:
  // The log keeps this many edits; older ones are dropped, and GetChanges
  // from before them gives null (a slave then resynchronises).
  static constexpr std::size_t kMaxLoggedEdits = 1u << 16;

  explicit CLibraryJournal(std::string libraryId);

  std::uint64_t GetToken() const { return m_token; }
  const std::string& GetLibraryId() const { return m_libraryId; }

  std::uint64_t GetSyncVersion() const { return m_syncVersion.load(std::memory_order_acquire); }
  std::uint64_t GetChangeVersion() const { return m_changeVersion.load(std::memory_order_acquire); }
  std::shared_ptr<const LibrarySnapshot> GetSnapshot() const;

  // The logged edits from version from (exclusive) to version to
  // (inclusive); null when from > to, to is beyond the change version, or
  // the log no longer reaches back to from. The caller owns the set.
  ChangeSet* GetChanges(std::uint64_t from, std::uint64_t to) const;

  // Master only: logs one edit and moves the change version; returns it.
  std::uint64_t Record(const std::string& uid, bool existedBefore,
                       std::shared_ptr<const ItemData> after);
  // Master only: makes snapshot the state slaves see; the sync version
  // becomes the snapshot's version.
  void Publish(std::shared_ptr<const LibrarySnapshot> snapshot);

 private:
  // Constant after construction.
  const std::uint64_t m_token;
  const std::string m_libraryId;

  std::atomic<std::uint64_t> m_syncVersion{0};
  std::atomic<std::uint64_t> m_changeVersion{0};

  mutable std::mutex m_mutex;
  std::shared_ptr<const LibrarySnapshot> m_snapshot;  // guarded by m_mutex
  std::deque<ChangeSet::SEdit> m_log;                 // guarded by m_mutex
  std::uint64_t m_logBase = 0;  // guarded by m_mutex: version before m_log's first edit
};

}  // namespace datamodel
}  // namespace ondrel
