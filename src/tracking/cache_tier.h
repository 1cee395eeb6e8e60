#pragma once

// The tiers of the disk cache: the places where cache files are looked up,
// in order, by the manager (the cache folder, then each read-only folder).
// A tier finds a file by its cache name (the factory's name; the tier adds
// ".bin") and reads it whole; the writable tier also stores files.
//
// CCacheFolderTier is one folder through the file-system seam. Only a
// regular file that is neither empty nor longer than kMaxCacheFileSize can
// serve; in the cache folder (owners eCurrentUser) only one of the current
// user. Anything else under a name counts as not cached, and a store
// replaces it. Main (UI) thread, like the manager that owns the tiers,
// except Store and GetCounters of CCacheFolderTier, which the cache file
// writer calls from its thread (tracking/cache_file_writer.h).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "filesystem/file_system.h"
#include "locking/annotated_mutex.h"
#include "locking/thread_annotations.h"

namespace ondrel {
namespace compiler {

// The longest file that is read as a cache file, and written as one: the
// stream form is read with its size taken as a signed 32-bit number.
constexpr std::uint64_t kMaxCacheFileSize = 0x7FFFFFFF;

// What a tier did since it was made.
struct STierCounters {
  std::uint64_t m_hits = 0;          // looked-up files that served
  std::uint64_t m_bytesRead = 0;     // by every look-up that read a file
  std::uint64_t m_bytesWritten = 0;  // by every store that wrote its file
  std::uint64_t m_newFiles = 0;      // stores under a name that was free
};

class ICacheTier {
 public:
  virtual ~ICacheTier() = default;
  // The bytes stored under the cache name; empty when nothing there can serve.
  virtual std::vector<unsigned char> Lookup(const std::string& name) = 0;
  // Stores bytes under the name. A file there that can serve is kept unless
  // replace is set; anything that cannot serve is replaced.
  virtual EFileError Store(const std::string& name, const std::vector<unsigned char>& bytes,
                           bool replace) = 0;
  // Whether anything is under the cache name, whether it can serve or not.
  virtual bool HasEntry(const std::string& name) = 0;
  // The bytes the last Lookup of name gave have served.
  virtual void CountHit(const std::string& name) = 0;
  virtual STierCounters GetCounters() const = 0;
  // Where the tier's files are, for reports: a folder's path.
  virtual const std::string& GetLocation() const = 0;
  // As Lookup, in storage that the read fills without zero-filling it
  // first; m_size is 0 when nothing there can serve.
  virtual SFileBytes LookupBytes(const std::string& name) = 0;
};

class CCacheFolderTier final : public ICacheTier {
 public:
  // The file system must outlive the tier.
  CCacheFolderTier(IFileSystem& fileSystem, std::string folder, EFileOwners owners);

  std::vector<unsigned char> Lookup(const std::string& name) override;
  EFileError Store(const std::string& name, const std::vector<unsigned char>& bytes,
                   bool replace) override;
  bool HasEntry(const std::string& name) override;
  void CountHit(const std::string& name) override;
  STierCounters GetCounters() const override;
  const std::string& GetLocation() const override { return m_folder; }
  SFileBytes LookupBytes(const std::string& name) override;

  // Whether a file that can serve is under the name (one probe, no read).
  bool HoldsFileThatServes(const std::string& name);
  // The file names of the hits since the last call, each once.
  std::set<std::string> TakeServedFiles();
  const std::set<std::string>& GetServedFiles() const { return m_servedFiles; }

 private:
  std::string FileName(const std::string& name) const { return name + ".bin"; }
  std::string PathOf(const std::string& name) const { return m_folder + "/" + FileName(name); }

  IFileSystem& m_fileSystem;
  const std::string m_folder;
  const EFileOwners m_owners;
  mutable CAnnotatedMutex<> m_countersMutex;
  STierCounters m_counters VELMORA_GUARDED_BY(m_countersMutex);
  std::set<std::string> m_servedFiles;
};

}  // namespace compiler
}  // namespace ondrel
