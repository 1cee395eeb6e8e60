/*
 * Keeps a library's edit log and latest snapshot under one mutex, with two atomic version counters
 * beside them. Record appends an edit and advances the change version, Publish swaps in a snapshot
 * and moves the sync version to match, and GetChanges copies a range of the log.
 */
#include "datamodel/library_journal.h"

namespace ondrel {
namespace datamodel {

namespace {
std::atomic<std::uint64_t> gNextToken{1};
}  // namespace

ChangeSet::~ChangeSet() = default;

CLibraryJournal::CLibraryJournal(std::string libraryId)
    : m_token(gNextToken.fetch_add(1)),
      m_libraryId(std::move(libraryId)),
      m_snapshot(
          std::make_shared<const LibrarySnapshot>(m_libraryId, 0, LibrarySnapshot::ItemMap())) {}

std::shared_ptr<const LibrarySnapshot> CLibraryJournal::GetSnapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_snapshot;
}

ChangeSet* CLibraryJournal::GetChanges(std::uint64_t from, std::uint64_t to) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (from > to || to > m_changeVersion.load(std::memory_order_relaxed) || from < m_logBase) {
    return nullptr;
  }
  std::vector<ChangeSet::SEdit> edits;
  // m_logBase is the version before the first logged edit, so index v - m_logBase holds edit v +
  // 1: with base 10, from 12 and to 14, indices 2 and 3 give edits 13 and 14.
  for (std::uint64_t v = from; v < to; ++v) edits.push_back(m_log[v - m_logBase]);
  return new ChangeSet(m_token, from, to, std::move(edits));
}

std::uint64_t CLibraryJournal::Record(const std::string& uid, bool existedBefore,
                                      std::shared_ptr<const ItemData> after) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::uint64_t version = m_changeVersion.load(std::memory_order_relaxed) + 1;
  m_log.push_back(ChangeSet::SEdit{version, uid, existedBefore, std::move(after)});
  if (m_log.size() > kMaxLoggedEdits) {
    m_log.pop_front();
    ++m_logBase;
  }
  m_changeVersion.store(version, std::memory_order_release);
  return version;
}

void CLibraryJournal::Publish(std::shared_ptr<const LibrarySnapshot> snapshot) {
  const std::uint64_t version = snapshot->GetVersion();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(snapshot);
  }
  // Stored after the snapshot, so a thread that reads the new version cannot then get the older
  // snapshot.
  m_syncVersion.store(version, std::memory_order_release);
}

}  // namespace datamodel
}  // namespace ondrel
