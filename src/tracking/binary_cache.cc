// The manager's disk cache: folders, saving, loading.
//
// A cache file holds exactly the stream form of one binarization, under the
// name that the item's factory makes (item, platform, options, stamp) plus
// ".bin". Files are written whole: the bytes go to an unnamed file in the
// cache folder (O_TMPFILE; a private temporary file where the file system
// cannot make unnamed ones), which is then linked into place under its name.
// A crash or a full disk therefore leaves either the whole file or none, a
// process killed during a save leaves nothing else behind, and two
// processes saving the same name cannot interleave. An existing file is
// never rewritten, except one that cannot serve (tracking/cache_file.h:
// empty or over-long, a link, a FIFO, another user's file) or was found
// damaged (short, or of another stamp), which the next save of its name
// replaces.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>

#include "assetdb/os_utils.h"
#include "framework/binarization_factory.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"
#include "tracking/cache_file.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

namespace fs = boost::filesystem;

namespace {

// Writes all of bytes to fd; false on any error.
bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes bytes to an unnamed file in folder and links it under path,
// unless path exists (that file is kept). False, leaving nothing, when
// the kernel or the file system cannot make unnamed files or link them
// (no /proc): the caller then writes a named private file instead.
bool LinkUnnamedFile(const fs::path& folder, const std::string& path,
                     const std::vector<unsigned char>& bytes) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL;
  bool handled = true;
  if (::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes)) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    handled = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
              errno != ENOENT;
  }
  ::close(fd);
  return handled;
}

// Puts bytes under path in folder without ever exposing a partial file.
// With replace false an existing file at path is left alone.
void PublishFile(const fs::path& folder, const std::string& path,
                 const std::vector<unsigned char>& bytes, bool replace) {
  if (!replace && LinkUnnamedFile(folder, path, bytes)) return;
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) return;
  const bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (written && closed) {
    if (replace) {
      if (::rename(temporary.c_str(), path.c_str()) == 0) return;
    } else {
      ::link(temporary.c_str(), path.c_str());  // fails when the name exists: keep that file
    }
  }
  ::unlink(temporary.c_str());
}

// Whether folder is a directory that holds at least one entry; false too
// when it cannot be examined. Only the first directory block is read:
// readdir asks for a large buffer, which makes the file system go through
// much of a full cache folder on every look-up.
bool FolderHasEntries(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char buffer[1024];
  bool found = false;
  for (;;) {
    const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length && !found;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      found = std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
      offset += entry->d_reclen;
    }
    if (found) break;
  }
  ::close(fd);
  return found;
}

}  // namespace

void CBinarizationManager::SetCacheFolders(const char* cacheRoot,
                                           const std::vector<std::string>& readFolders) {
  m_cacheReadable = false;
  m_cacheWritable = false;
  m_readFolders.clear();
  if (cacheRoot == nullptr) return;

  const fs::path folder = (fs::path(cacheRoot) / "Velmora/binary").lexically_normal();
  boost::system::error_code error;
  if (!OsUtils::FileExists(folder.string().c_str())) fs::create_directories(folder, error);
  if (fs::is_directory(folder, error)) {
    m_cacheFolder = folder;
    m_cacheReadable = true;
    m_cacheWritable = true;
  }
  for (const std::string& text : readFolders) {
    const fs::path readFolder(text);
    if (fs::is_directory(readFolder, error)) {
      m_readFolders.push_back(readFolder);
      m_cacheReadable = true;
    }
  }
}

fs::path CBinarizationManager::CacheFilePath(const fs::path& folder,
                                             const std::string& name) const {
  return fs::path((folder / name).string() + ".bin");
}

void CBinarizationManager::SaveToCache(CBinarizationHandle* handle) {
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return;
  const std::string name = factory->MakeCacheName(handle->GetLibrary(), handle->GetItem(),
                                                  handle->GetBinarizationOptions(),
                                                  handle->GetCurrentBinarizationVersion());
  if (name.empty()) return;
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  if (!handle->GetCurrentBinarization(binarization)) return;

  const std::string path = CacheFilePath(m_cacheFolder, name).string();
  // What cannot serve is replaced (a folder cannot be: that save fails and
  // leaves it); a file that can serve is kept.
  const ECacheEntry entry = ExamineCacheEntry(path, ECacheFileOwners::kCurrentUser);
  const bool replace = entry == ECacheEntry::kUnusable || m_damagedCacheNames.count(name) != 0;
  if (entry == ECacheEntry::kUsable && !replace) return;
  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream stream(bytes);
  factory->WriteToStream(binarization.get(), stream);
  // Nothing to keep: an empty file, or one too long to be read back, would
  // count as missing anyway.
  if (bytes.empty() || bytes.size() > kMaxCacheFileSize) return;
  PublishFile(m_cacheFolder, path, bytes, replace);
  m_damagedCacheNames.erase(name);
}

YRSmartPointer<kesh::fwk::IBinarization> CBinarizationManager::LoadFromCache(
    CBinarizationHandle* handle, CTrackedAsset* asset) {
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return YRSmartPointer<kesh::fwk::IBinarization>();
  const kesh::fwk::CBinarizationStamp stamp = asset->GetBinarizationStampOfDatabase();
  const std::string name = factory->MakeCacheName(asset->GetLibrary(), asset->GetItem(),
                                                  handle->GetBinarizationOptions(), stamp);
  if (name.empty()) return YRSmartPointer<kesh::fwk::IBinarization>();
  const std::vector<unsigned char> bytes = ReadCacheFile(name.c_str());
  if (bytes.empty()) return YRSmartPointer<kesh::fwk::IBinarization>();

  kesh::fwk::ByteInputStream stream(bytes);
  YRSmartPointer<kesh::fwk::IBinarization> loaded = factory->CreateFromStream(stream, stamp);
  // A file that does not read back whole ends before its stamp; either way a
  // stamp other than the one asked for means the file cannot serve.
  if (!loaded || !loaded->IsValid() || loaded->GetBinarizationStamp() != stamp) {
    m_damagedCacheNames.insert(name);
    return YRSmartPointer<kesh::fwk::IBinarization>();
  }
  return loaded;
}

std::vector<unsigned char> CBinarizationManager::ReadCacheFile(const char* name) {
  if (!m_cacheReadable) return {};
  std::vector<unsigned char> data = ReadFolderFile(m_cacheFolder, name);
  for (std::size_t i = 0; data.empty() && i < m_readFolders.size(); ++i) {
    data = ReadFolderFile(m_readFolders[i], name);
  }
  return data;
}

std::vector<unsigned char> CBinarizationManager::ReadFolderFile(const fs::path& folder,
                                                                const char* name) {
  if (folder.empty() || !FolderHasEntries(folder)) return {};

  // The cache folder is the user's own: a file another user put there never
  // serves. Read-only folders are shared on purpose and trusted as given.
  const ECacheFileOwners owners =
      folder == m_cacheFolder ? ECacheFileOwners::kCurrentUser : ECacheFileOwners::kAnyUser;
  return ReadCacheEntry(CacheFilePath(folder, name).string(), owners);
}

}  // namespace compiler
}  // namespace ondrel
