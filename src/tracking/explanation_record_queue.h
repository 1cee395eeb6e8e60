#pragma once

// CExplanationRecordQueue: the explanation records that saves hand over, to
// be written on the cache upkeep thread, so that a save on the UI thread
// only queues its record. Each record is encoded as soon as it is handed
// over, on a thread of the queue's own (CWaitingExplanationRecord): while
// compiles outrun the upkeep, hundreds wait, and encoded they take a third
// of the memory. A record waiting for a name replaces the
// one that waited before it. Until its write has ended, a record is read
// from the queue, so that this process explains its misses as if the record
// were on disk already.
//
// Bounded: while `capacity` records wait (those being written included), a
// new one is dropped and counted, never waited for; records are advisory.
// Every record queued is written by a job posted to the upkeep thread after
// it, so once the upkeep is idle (or destroyed, which runs what it holds)
// every record queued before is on disk or failed to be written.
//
// Ownership: made with std::make_shared (the jobs it posts hold it); the
// file system and the upkeep thread must outlive its jobs. Any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filesystem/file_system.h"
#include "tracking/cache_upkeep_thread.h"
#include "tracking/explanation_record.h"
#include "tracking/waiting_explanation_record.h"

namespace ondrel {
namespace compiler {

class CExplanationRecordQueue : public std::enable_shared_from_this<CExplanationRecordQueue> {
 public:
  // Far more than wait while the upkeep thread keeps up with the saves; a
  // record of a closure of a few hundred items holds some kilobytes.
  static constexpr std::size_t kDefaultCapacity = 1024;

  CExplanationRecordQueue(IFileSystem& fileSystem, std::string folder, CCacheUpkeepThread& upkeep,
                          std::size_t capacity = kDefaultCapacity);

  // Hands the record over to be encoded at once, for a later Add (a save
  // holds it so until its cache file is written).
  std::shared_ptr<CWaitingExplanationRecord> Prepare(SExplanationRecord record);
  // Queues the record of that file name; false when it was dropped, the
  // queue being full.
  bool Add(const std::string& name, SExplanationRecord record);
  bool Add(const std::string& name, std::shared_ptr<CWaitingExplanationRecord> record);
  // The record of that file name: the one queued, else the one on disk.
  CExplanationRecords::EReadResult Read(const std::string& name, SExplanationRecord& record);
  // How many records Add dropped.
  std::uint64_t GetDroppedCount();

 private:
  // On the upkeep thread: writes every record waiting now, then lets go of
  // those that no newer record of their name replaced meanwhile.
  void WriteWaiting();

  CExplanationRecords m_records;  // stateless beyond the folder: no lock
  CCacheUpkeepThread& m_upkeep;
  const std::size_t m_capacity;

  std::mutex m_mutex;
  // Guarded by m_mutex:
  std::map<std::string, std::shared_ptr<CWaitingExplanationRecord>> m_waiting;  // by file name
  bool m_writePosted = false;  // a WriteWaiting job is queued and has not started
  std::uint64_t m_dropped = 0;

  // Encodes the records handed over; last, so that it ends first.
  CCacheUpkeepThread m_encoder;
};

}  // namespace compiler
}  // namespace ondrel
