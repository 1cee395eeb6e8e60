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
// replaces it. Main (UI) thread, like the manager that owns the tiers.

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/file_system.h"

namespace ondrel {
namespace compiler {

// The longest file that is read as a cache file, and written as one: the
// stream form is read with its size taken as a signed 32-bit number.
constexpr std::uint64_t kMaxCacheFileSize = 0x7FFFFFFF;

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
};

class CCacheFolderTier final : public ICacheTier {
 public:
  // The file system must outlive the tier.
  CCacheFolderTier(IFileSystem& fileSystem, std::string folder, EFileOwners owners);

  std::vector<unsigned char> Lookup(const std::string& name) override;
  EFileError Store(const std::string& name, const std::vector<unsigned char>& bytes,
                   bool replace) override;
  bool HasEntry(const std::string& name) override;

  const std::string& GetFolder() const { return m_folder; }

 private:
  std::string FileName(const std::string& name) const { return name + ".bin"; }
  std::string PathOf(const std::string& name) const { return m_folder + "/" + FileName(name); }

  IFileSystem& m_fileSystem;
  const std::string m_folder;
  const EFileOwners m_owners;
};

}  // namespace compiler
}  // namespace ondrel
