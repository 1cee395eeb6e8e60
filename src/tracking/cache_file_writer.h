#pragma once

// CCacheFileWriter: writes the cache folder's files on the cache upkeep
// thread, so that a save on the UI thread only hands over the bytes of the
// file (stream form and trailer) and, with it, the explanation record the
// file's write replaces. Files are published whole by the tier (an unnamed
// file linked into place), so no other process ever sees half a file.
//
// While a save is queued its name is taken: a second save of the name is
// left out (the queued one writes the same file), a look-up may decode the
// queued bytes, and a claim on the name that its task lets go is released
// only once the file is published, so that a process waiting for it finds
// it. The writer also keeps the names whose file was found damaged: the next
// save of such a name replaces the file.
//
// Bounded: while `capacity` bytes wait, a save is written at once on the
// thread that makes it (the UI thread then waits for the file system, as
// when every save was written there); no save is ever dropped.
//
// Outcomes: a failed write counts in the manager's CSaveFailures with its
// errno, a file written adds the tier's counters and queues its record.
//
// Ownership: made with std::make_shared (the jobs it posts hold it); the
// tier, the failures and the upkeep thread must outlive its jobs, which the
// manager ensures by waiting (WaitUntilWritten) before it drops the tier.
// Any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/binarization_events.h"
#include "framework/compile_claims.h"
#include "locking/annotated_mutex.h"
#include "locking/thread_annotations.h"
#include "tracking/cache_tier.h"
#include "tracking/cache_upkeep_thread.h"
#include "tracking/explanation_record_queue.h"
#include "tracking/waiting_explanation_record.h"

namespace ondrel {
namespace compiler {

// The saves that failed, and the errno of the first. Any thread.
class CSaveFailures {
 public:
  void Count(int error) VELMORA_EXCLUDES(m_mutex);
  unsigned long long GetCount() VELMORA_EXCLUDES(m_mutex);
  int GetFirstError() VELMORA_EXCLUDES(m_mutex);

 private:
  CAnnotatedMutex<> m_mutex;
  unsigned long long m_count VELMORA_GUARDED_BY(m_mutex) = 0;
  int m_firstError VELMORA_GUARDED_BY(m_mutex) = 0;
};

// One file to write, with what goes with it.
struct SCacheFileSave {
  std::string m_name;                                         // the cache name
  std::shared_ptr<const std::vector<unsigned char>> m_bytes;  // the whole file
  std::string m_item;                                         // the item's uid, for the sink
  std::string m_recordName;                                   // empty: no record
  SExplanationRecord m_record;                                // queued once the file is written
  kesh::fwk::IBinarizationEventSink* m_sink = nullptr;        // reports the save; null: none
};

class CCacheFileWriter : public std::enable_shared_from_this<CCacheFileWriter> {
 public:
  // Many results of a usual run; a save beyond it waits for no one.
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;

  // records may be null (no records are kept then).
  CCacheFileWriter(CCacheFolderTier& tier, std::shared_ptr<CExplanationRecordQueue> records,
                   CCacheUpkeepThread& upkeep, CSaveFailures& failures,
                   std::size_t capacity = kDefaultCapacity);

  // Whether a save of the name waits or is being written.
  bool IsQueued(const std::string& name) VELMORA_EXCLUDES(m_mutex);
  // Queues the save, or writes it now when the queue is full; left out when
  // a save of its name is queued already.
  void Save(SCacheFileSave save) VELMORA_EXCLUDES(m_mutex);
  // Writes the save on the calling thread, unless a save of its name is
  // queued already. Only from the thread that calls Save.
  void WriteNow(SCacheFileSave save) VELMORA_EXCLUDES(m_mutex);
  // Writes the save on the calling thread (any), its name taken meanwhile
  // as a queued save's is, and left out when a save of its name is queued
  // already; published tells whether its file was published anew. False
  // (nothing done) once the writer is retired.
  bool WriteHere(SCacheFileSave save, bool& published) VELMORA_EXCLUDES(m_mutex);
  // Refuses every later WriteHere and waits until every save is written:
  // the tier, the failures and the upkeep thread may go after it, while
  // those who share the writer still hold it.
  void Retire() VELMORA_EXCLUDES(m_mutex);
  // Gives the queued save of save.m_name save's record; false when none is
  // queued (any more).
  bool ReplaceQueuedRecord(SCacheFileSave& save) VELMORA_EXCLUDES(m_mutex);
  // The bytes of the queued save of the name; null when none is queued.
  std::shared_ptr<const std::vector<unsigned char>> FindQueued(const std::string& name)
      VELMORA_EXCLUDES(m_mutex);
  // Lets the claim go once the queued save of the name is written; at once
  // when none is queued.
  void ReleaseAfterSave(const std::string& name, std::unique_ptr<kesh::fwk::ICompileClaim> claim)
      VELMORA_EXCLUDES(m_mutex);
  // Blocks until every save queued so far is written (or failed).
  void WaitUntilWritten() VELMORA_EXCLUDES(m_mutex);

  // The file under the name cannot serve: its next save replaces it.
  void MarkDamaged(const std::string& name) VELMORA_EXCLUDES(m_mutex);
  bool IsDamaged(const std::string& name) VELMORA_EXCLUDES(m_mutex);
  // How many damaged files saves replaced.
  std::uint64_t GetDamagedReplaced() VELMORA_EXCLUDES(m_mutex);

 private:
  // A save that waits or is being written, with the record its write
  // replaces (that of the name's latest save; encoded while it waits) and
  // the claims it holds back.
  struct SQueued {
    std::shared_ptr<const std::vector<unsigned char>> m_bytes;
    std::string m_recordName;
    std::shared_ptr<CWaitingExplanationRecord> m_record;  // null: none
    std::vector<std::unique_ptr<kesh::fwk::ICompileClaim>> m_claims;
  };

  // Takes save's name as queued: its bytes, and its record moved out of it
  // and handed over to be encoded.
  void Hold(SCacheFileSave& save) VELMORA_REQUIRES(m_mutex);
  // save's record moved out of it and handed over to be encoded; null when
  // it has none or no records are kept.
  std::shared_ptr<CWaitingExplanationRecord> Prepare(SCacheFileSave& save);
  // Writes the file and accounts for its outcome; then, for a queued save,
  // lets the name and the claims it held back go. True when the file was
  // published anew.
  bool Write(SCacheFileSave& save, bool queued) VELMORA_EXCLUDES(m_mutex);
  // The file through the tier, and then its record (for a queued save, the
  // one that waits with it); the errno of a failure, else 0. published
  // tells whether the file was published anew.
  int Store(SCacheFileSave& save, bool queued, bool& published) VELMORA_EXCLUDES(m_mutex);

  CCacheFolderTier& m_tier;
  const std::shared_ptr<CExplanationRecordQueue> m_records;
  CCacheUpkeepThread& m_upkeep;
  CSaveFailures& m_failures;
  const std::size_t m_capacity;

  CAnnotatedMutex<> m_mutex;
  std::condition_variable m_written;                                    // a queued save was written
  std::map<std::string, SQueued> m_queued VELMORA_GUARDED_BY(m_mutex);  // by cache name
  std::size_t m_queuedBytes VELMORA_GUARDED_BY(m_mutex) = 0;
  std::set<std::string> m_damagedNames VELMORA_GUARDED_BY(m_mutex);
  std::uint64_t m_damagedReplaced VELMORA_GUARDED_BY(m_mutex) = 0;
  bool m_retired VELMORA_GUARDED_BY(m_mutex) = false;
};

}  // namespace compiler
}  // namespace ondrel
