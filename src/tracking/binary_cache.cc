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
// never rewritten, except one found damaged (empty, short, or of another
// stamp), which the next save of its name replaces. A save that fails (no
// space, no file descriptor, a file size limit, no memory) leaves nothing
// and is counted, with the errno of the first, for the host to report.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "assetdb/os_utils.h"
#include "framework/binarization_factory.h"
#include "tracking/binarization_handle.h"
#include "tracking/binarization_manager.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

namespace fs = boost::filesystem;

namespace {

// What LinkUnnamedFile returns when unnamed files cannot be made or linked.
constexpr int kNoUnnamedFiles = -1;

// Writes all of bytes to fd; 0, or the errno of the failure (EFBIG past a
// file size limit, the host ignoring SIGXFSZ; ENOSPC on a full disk).
int WriteAll(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes bytes to an unnamed file in folder and links it under path,
// unless path exists (that file is kept): 0, or the errno of the failure,
// leaving nothing. kNoUnnamedFiles, leaving nothing, when the kernel or the
// file system cannot make unnamed files or link them (no /proc): the caller
// then writes a named private file instead.
int LinkUnnamedFile(const fs::path& folder, const std::string& path,
                    const std::vector<unsigned char>& bytes) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kNoUnnamedFiles : errno;
  }
  int error = ::fchmod(fd, 0644) == 0 ? WriteAll(fd, bytes) : errno;
  if (error == 0) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno == ENOENT ? kNoUnnamedFiles : errno == EEXIST ? 0 : errno;
    }
  }
  ::close(fd);
  return error;
}

// Puts bytes under path in folder without ever exposing a partial file:
// 0, or the errno of the failure, leaving nothing. With replace false an
// existing file at path is left alone (and counts as saved).
int PublishFile(const fs::path& folder, const std::string& path,
                const std::vector<unsigned char>& bytes, bool replace) {
  if (!replace) {
    const int linked = LinkUnnamedFile(folder, path, bytes);
    if (linked != kNoUnnamedFiles) return linked;
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) return errno;
  int error = ::fchmod(fd, 0644) == 0 ? WriteAll(fd, bytes) : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (replace) {
      if (::rename(temporary.c_str(), path.c_str()) == 0) return 0;
      error = errno;
    } else if (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      error = errno;  // EEXIST: the name exists, and that file is kept
    }
  }
  ::unlink(temporary.c_str());
  return error;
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
  m_failedSaveCount = 0;
  m_firstSaveError = 0;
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
  int error = 0;
  try {
    error = TrySaveToCache(handle);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error == 0) return;
  if (m_failedSaveCount++ == 0) m_firstSaveError = error;
}

int CBinarizationManager::TrySaveToCache(CBinarizationHandle* handle) {
  kesh::fwk::IBinarizationFactory* factory = GetFactory(handle->GetItem());
  if (factory == nullptr) return 0;
  const std::string name = factory->MakeCacheName(handle->GetLibrary(), handle->GetItem(),
                                                  handle->GetBinarizationOptions(),
                                                  handle->GetCurrentBinarizationVersion());
  if (name.empty()) return 0;
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  if (!handle->GetCurrentBinarization(binarization)) return 0;

  const std::string path = CacheFilePath(m_cacheFolder, name).string();
  // A zero-length file counts as missing on reading, so it is replaced too.
  boost::system::error_code error;
  const bool damaged = m_damagedCacheNames.count(name) != 0 || fs::file_size(path, error) == 0;
  if (!damaged) {
    if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
      std::fclose(existing);
      return 0;
    }
  }
  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream stream(bytes);
  factory->WriteToStream(binarization.get(), stream);
  if (bytes.empty()) return 0;  // nothing to keep: an empty file would count as missing anyway
  const int saveError = PublishFile(m_cacheFolder, path, bytes, damaged);
  if (saveError == 0) m_damagedCacheNames.erase(name);
  return saveError;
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

  const std::string path = CacheFilePath(folder, name).string();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  // Unbuffered: the one fread then goes straight into the vector instead of
  // through stdio's buffer.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::vector<unsigned char> data;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const std::int32_t size = static_cast<std::int32_t>(std::ftell(file));
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      data.resize(static_cast<std::size_t>(size));
      if (std::fread(data.data(), 1, data.size(), file) != data.size()) data.clear();
    }
  }
  std::fclose(file);
  return data;
}

}  // namespace compiler
}  // namespace ondrel
