/*
 * Takes finished cache files and writes them through the folder tier, either as a job on the
 * upkeep thread or on the calling thread. A save that is held enters m_queued before its write
 * starts and leaves it only after the write has ended and its claims are gone; look-ups, record
 * changes, claims and waits all go by that entry. Write drives both ways: it calls Store for the
 * file and its record, counts a failure, then clears the entry. One mutex guards the queue, the
 * damaged names and the retired flag, and it is not held while the tier writes.
 */
#include "tracking/cache_file_writer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace ondrel {
namespace compiler {
namespace {

// How a save ended, for the event sink.
std::string SaveOutcome(EFileError error) {
  switch (error) {
    case EFileError::eNone:
      return "saved";
    case EFileError::eExists:
      return "a file that serves is there";
    case EFileError::eNotUsable:
      return "too long to read back";
    default:
      return std::strerror(FileErrorNumber(error));
  }
}

}  // namespace

void CSaveFailures::Count(int error) {
  CAnnotatedLock<> lock(m_mutex);
  // Only the first failure sets the error: after ENOSPC and then EIO, the count is 2 and the error
  // stays ENOSPC.
  if (m_count++ == 0) m_firstError = error;
}

unsigned long long CSaveFailures::GetCount() {
  CAnnotatedLock<> lock(m_mutex);
  return m_count;
}

int CSaveFailures::GetFirstError() {
  CAnnotatedLock<> lock(m_mutex);
  return m_firstError;
}

CCacheFileWriter::CCacheFileWriter(CCacheFolderTier& tier,
                                   std::shared_ptr<CExplanationRecordQueue> records,
                                   CCacheUpkeepThread& upkeep, CSaveFailures& failures,
                                   std::size_t capacity)
    : m_tier(tier),
      m_records(std::move(records)),
      m_upkeep(upkeep),
      m_failures(failures),
      m_capacity(capacity) {}

bool CCacheFileWriter::IsQueued(const std::string& name) {
  CAnnotatedLock<> lock(m_mutex);
  return m_queued.count(name) != 0;
}

void CCacheFileWriter::Save(SCacheFileSave save) {
  {
    CAnnotatedLock<> lock(m_mutex);
    if (m_queued.count(save.m_name) != 0) return;  // written by the queued save
    const std::size_t size = save.m_bytes->size();
    // The limit itself still fits: with 60 MiB of 64 waiting, a 4 MiB file is queued and a 5 MiB
    // one is written at once. A file larger than the whole capacity is never queued.
    if (m_queuedBytes + size <= m_capacity) {
      auto job = std::make_shared<SCacheFileSave>(std::move(save));
      // Must come before Post, because the job looks its name up in m_queued and expects to find
      // it.
      Hold(*job);
      try {
        m_upkeep.Post([self = shared_from_this(), job] { self->Write(*job, true); });
      } catch (...) {
        // Without a job nothing would ever remove the entry, and WaitUntilWritten would block for
        // good.
        m_queued.erase(job->m_name);
        m_queuedBytes -= size;
        throw;
      }
      return;
    }
  }
  // Reached only when the save did not fit, so it has not been moved from; the lock is released by
  // now, as Write takes it itself.
  Write(save, false);
}

void CCacheFileWriter::WriteNow(SCacheFileSave save) {
  if (IsQueued(save.m_name)) return;  // written by the queued save
  Write(save, false);
}

bool CCacheFileWriter::WriteHere(SCacheFileSave save, bool& published) {
  published = false;
  {
    CAnnotatedLock<> lock(m_mutex);
    // Tested under the same lock that takes the name: a save either sees the flag and does
    // nothing, or is in m_queued before Retire starts to wait for it.
    if (m_retired) return false;
    if (m_queued.count(save.m_name) != 0) return true;  // written by the queued save
    Hold(save);
  }
  published = Write(save, true);
  return true;
}

void CCacheFileWriter::Retire() {
  {
    CAnnotatedLock<> lock(m_mutex);
    m_retired = true;
  }
  WaitUntilWritten();
}

// Moves the record and its name out of save, so Store has to fetch both from the entry; the bytes
// are shared and stay usable in save. The capacity is not checked here, so WriteHere may go beyond
// it.
void CCacheFileWriter::Hold(SCacheFileSave& save) {
  std::shared_ptr<CWaitingExplanationRecord> record = Prepare(save);
  SQueued& queued = m_queued[save.m_name];
  queued.m_bytes = save.m_bytes;
  queued.m_recordName = std::move(save.m_recordName);
  queued.m_record = std::move(record);
  m_queuedBytes += save.m_bytes->size();
}

std::shared_ptr<CWaitingExplanationRecord> CCacheFileWriter::Prepare(SCacheFileSave& save) {
  if (m_records == nullptr || save.m_recordName.empty()) return nullptr;
  return m_records->Prepare(std::move(save.m_record));
}

// Only the record changes, the bytes stay. Store picks the record up after the tier's write, so
// one replaced while the file is being written still goes with it.
bool CCacheFileWriter::ReplaceQueuedRecord(SCacheFileSave& save) {
  CAnnotatedLock<> lock(m_mutex);
  auto found = m_queued.find(save.m_name);
  if (found == m_queued.end()) return false;
  found->second.m_record = Prepare(save);
  found->second.m_recordName = std::move(save.m_recordName);
  return true;
}

std::shared_ptr<const std::vector<unsigned char>> CCacheFileWriter::FindQueued(
    const std::string& name) {
  CAnnotatedLock<> lock(m_mutex);
  auto found = m_queued.find(name);
  if (found == m_queued.end()) return nullptr;
  // The shared pointer keeps the bytes alive for the caller after the entry is erased.
  return found->second.m_bytes;
}

void CCacheFileWriter::ReleaseAfterSave(const std::string& name,
                                        std::unique_ptr<kesh::fwk::ICompileClaim> claim) {
  {
    CAnnotatedLock<> lock(m_mutex);
    auto found = m_queued.find(name);
    if (found != m_queued.end()) {
      // Without room to hold it back the claim goes at once.
      try {
        // If push_back throws, the claim has not been moved and is still owned here.
        found->second.m_claims.push_back(std::move(claim));
      } catch (const std::bad_alloc&) {
      }
      // Null means the entry owns the claim now; otherwise it is let go below, outside the lock.
      if (!claim) return;
    }
  }
  claim.reset();
}

void CCacheFileWriter::WaitUntilWritten() {
  CAnnotatedLock<> lock(m_mutex);
  // Waits for an empty queue, so saves added during the wait prolong it.
  m_written.wait(lock.ForWait(), [this]() VELMORA_REQUIRES(m_mutex) { return m_queued.empty(); });
}

void CCacheFileWriter::MarkDamaged(const std::string& name) {
  CAnnotatedLock<> lock(m_mutex);
  m_damagedNames.insert(name);
}

bool CCacheFileWriter::IsDamaged(const std::string& name) {
  CAnnotatedLock<> lock(m_mutex);
  return m_damagedNames.count(name) != 0;
}

std::uint64_t CCacheFileWriter::GetDamagedReplaced() {
  CAnnotatedLock<> lock(m_mutex);
  return m_damagedReplaced;
}

bool CCacheFileWriter::Write(SCacheFileSave& save, bool queued) {
  int error = 0;
  bool published = false;
  try {
    error = Store(save, queued, published);
  } catch (const std::bad_alloc&) {
    // Caught here so that the clean-up below still runs and the name does not stay queued.
    error = ENOMEM;
  }
  if (error != 0) m_failures.Count(error);
  if (!queued) return published;
  // The file is published (or failed): a process waiting on a claim may
  // look for it now. The name stays queued until its claims are let go,
  // so that a wait for the writes also covers them.
  CAnnotatedLock<> lock(m_mutex);
  auto found = m_queued.find(save.m_name);
  // The lock is open while claims are let go, and ReleaseAfterSave may add another meanwhile,
  // hence the loop. The map's iterator stays valid when other names come and go.
  while (!found->second.m_claims.empty()) {
    std::vector<std::unique_ptr<kesh::fwk::ICompileClaim>> claims =
        std::move(found->second.m_claims);
    found->second.m_claims.clear();
    CAnnotatedUnlock<> unlock(m_mutex);
    claims.clear();
  }
  m_queuedBytes -= found->second.m_bytes->size();
  m_queued.erase(found);
  m_written.notify_all();
  return published;
}

int CCacheFileWriter::Store(SCacheFileSave& save, bool queued, bool& published) {
  bool damaged = false;
  {
    CAnnotatedLock<> lock(m_mutex);
    damaged = m_damagedNames.count(save.m_name) != 0;
  }
  kesh::fwk::CTimedStep step(save.m_sink, kesh::fwk::EBinarizationStep::eCacheSave);
  const EFileError error = m_tier.Store(save.m_name, *save.m_bytes, damaged);
  published = error == EFileError::eNone;
  if (step.IsReported()) step.Report(save.m_item, m_tier.GetLocation() + ": " + SaveOutcome(error));
  // A file kept because one that serves is there, or one too long to be
  // read back, is no failure of the file system.
  if (error != EFileError::eNone && error != EFileError::eExists &&
      error != EFileError::eNotUsable) {
    // Returns before the damaged mark is cleared, so the next save of the name still replaces the
    // file. The waiting record is dropped with its entry.
    return FileErrorNumber(error);
  }
  std::shared_ptr<CWaitingExplanationRecord> record;
  {
    CAnnotatedLock<> lock(m_mutex);
    if (error == EFileError::eNone && damaged) ++m_damagedReplaced;
    // A file now serves under the name, new or already there. One too long to read back replaced
    // nothing, so its mark stays.
    if (error != EFileError::eNotUsable) m_damagedNames.erase(save.m_name);
    if (queued) {
      SQueued& waiting = m_queued.at(save.m_name);
      // Hold moved the name into the entry, and ReplaceQueuedRecord may have changed it since.
      save.m_recordName = std::move(waiting.m_recordName);
      record = std::move(waiting.m_record);
    }
  }
  // A file that was already there keeps its record; only a newly published one queues another.
  if (error == EFileError::eNone && m_records != nullptr && !save.m_recordName.empty()) {
    // A save written directly never went through Hold, so its record is handed over only now.
    if (record == nullptr) record = Prepare(save);
    m_records->Add(save.m_recordName, std::move(record));
  }
  return 0;
}

}  // namespace compiler
}  // namespace ondrel
