#include "filesystem/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <mutex>
#include <new>
#include <random>

namespace ondrel {
namespace compiler {

namespace {

EFileError FromErrno(int error) {
  switch (error) {
    case 0:
      return EFileError::eNone;
    case ENOENT:
    case ENOTDIR:
      return EFileError::eNotFound;
    case EEXIST:
      return EFileError::eExists;
    case ELOOP:
    case EISDIR:
    case ENXIO:
      return EFileError::eNotUsable;
    case ENOSPC:
    case EDQUOT:
      return EFileError::eNoSpace;
    case EFBIG:
      return EFileError::eTooLarge;
    case EMFILE:
    case ENFILE:
      return EFileError::eNoDescriptors;
    case EACCES:
    case EPERM:
    case EROFS:
      return EFileError::eDenied;
    case ENOMEM:
      return EFileError::eNoMemory;
    case EWOULDBLOCK:
      return EFileError::eBusy;
    default:
      return EFileError::eOther;
  }
}

EFileError LastError() { return FromErrno(errno); }

bool CanServe(const struct stat& info, std::uint64_t maxSize, EFileOwners owners) {
  return S_ISREG(info.st_mode) && info.st_size > 0 &&
         static_cast<std::uint64_t>(info.st_size) <= maxSize &&
         (owners == EFileOwners::eAnyUser || info.st_uid == ::geteuid());
}

EFileError WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return EFileError::eOther;
    done += static_cast<std::size_t>(n);
  }
  return EFileError::eNone;
}

EFileError ReadAll(int fd, unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return EFileError::eOther;  // the file got shorter meanwhile
    done += static_cast<std::size_t>(n);
  }
  return EFileError::eNone;
}

// Opens path, checks the opened file as ExamineFile would, and reads it
// whole into the storage that room(size) gives (which may throw
// std::bad_alloc). A file that gets shorter during the read fails; one that
// grows is read to the size it had when opened.
template <class TRoom>
EFileError ReadWhole(const std::string& path, std::uint64_t maxSize, EFileOwners owners,
                     TRoom&& room) {
  // O_NOFOLLOW refuses a link; O_NONBLOCK lets a FIFO (or a device that
  // would wait) open at once, so that fstat can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return LastError();
  struct stat info;
  EFileError error = EFileError::eNone;
  if (::fstat(fd, &info) != 0) {
    error = LastError();
  } else if (!CanServe(info, maxSize, owners)) {
    error = EFileError::eNotUsable;
  } else {
    try {
      const auto size = static_cast<std::size_t>(info.st_size);
      error = ReadAll(fd, room(size), size);
    } catch (const std::bad_alloc&) {
      error = EFileError::eNoMemory;
    }
  }
  ::close(fd);
  return error;
}

// Whether unnamed files can get a name: linking one needs /proc.
bool CanLinkUnnamedFiles() {
  static const bool canLink = ::access("/proc/self/fd", X_OK) == 0;
  return canLink;
}

// A name in folder that no other save uses now, for a file about to be
// renamed over `name`.
std::string FreshName(const std::string& path) {
  // One generator under a lock, not one per thread: a thread-local one
  // would live in the dynamic TLS of the plug-in (loaded with dlopen), which
  // glibc frees after each thread that used it (the cache upkeep's) ends, in
  // a way the thread sanitizer cannot follow.
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  static unsigned long counter = 0;
  unsigned long number = 0;
  std::uint64_t suffix = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    number = ++counter;
    suffix = random() & 0xFFFFFF;
  }
  return path + "." + std::to_string(::getpid()) + "-" + std::to_string(number) + "-" +
         std::to_string(suffix);
}

class CPosixUnnamedFile final : public IUnnamedFile {
 public:
  // unnamed: an O_TMPFILE file; else a private file at m_privatePath.
  CPosixUnnamedFile(int fd, std::string path, std::string privatePath)
      : m_fd(fd), m_path(std::move(path)), m_privatePath(std::move(privatePath)) {}
  ~CPosixUnnamedFile() override {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_privatePath.empty()) ::unlink(m_privatePath.c_str());
  }

  EFileError Append(const unsigned char* bytes, std::size_t size) override {
    const EFileError error = WriteAll(m_fd, bytes, size);
    if (error != EFileError::eNone) m_failed = error;
    return error;
  }

  EFileError Publish(bool replace) {
    if (m_failed != EFileError::eNone) return m_failed;
    if (::fchmod(m_fd, 0644) != 0) return LastError();
    return m_privatePath.empty() ? PublishUnnamed(replace) : PublishPrivate(replace);
  }

 private:
  EFileError PublishUnnamed(bool replace) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    const std::string target = replace ? FreshName(m_path) : m_path;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return LastError();
    }
    if (!replace) return EFileError::eNone;
    if (::rename(target.c_str(), m_path.c_str()) == 0) return EFileError::eNone;
    const EFileError error = LastError();
    ::unlink(target.c_str());
    return error;
  }

  EFileError PublishPrivate(bool replace) {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return LastError();
    // Renaming replaces what is there; linking fails when the name exists,
    // which keeps that file. The destructor removes the private name.
    const int result = replace ? ::rename(m_privatePath.c_str(), m_path.c_str())
                               : ::link(m_privatePath.c_str(), m_path.c_str());
    if (result != 0) return LastError();
    if (replace) m_privatePath.clear();
    return EFileError::eNone;
  }

  int m_fd;
  const std::string m_path;  // the name the file gets
  std::string m_privatePath;
  EFileError m_failed = EFileError::eNone;
};

// Overwrites fd's file from its start with bytes, cuts it after them (what
// an older, longer content left goes) and closes fd. Overwriting in place
// and cutting at the new length, rather than emptying the file first,
// spares ext4 the forced write-out it starts for a file that is emptied and
// written again (a tenth of the time).
// Writes bytes over the start of a file of oldSize bytes; only a longer
// file is cut, so that rewriting a file of the same size costs one write.
EFileError OverwriteAndClose(int fd, off_t oldSize, const unsigned char* bytes, std::size_t size) {
  EFileError error = WriteAll(fd, bytes, size);
  if (error == EFileError::eNone && oldSize > static_cast<off_t>(size) &&
      ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = LastError();
  }
  if (::close(fd) != 0 && error == EFileError::eNone) error = LastError();
  return error;
}

// The private folder, opened, after making it when missing; -1 when it is
// refused. The checks are made on the opened folder, so that the folder
// written into is the one checked.
int OpenPrivateFolder(const std::string& path) {
  // Opened first: the folder is there on every use but the first.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool made = false;
  int folder = ::open(path.c_str(), kFlags);
  if (folder < 0 && errno == ENOENT) {
    made = ::mkdir(path.c_str(), 0700) == 0;
    folder = ::open(path.c_str(), kFlags);
  }
  if (folder < 0) return -1;
  struct stat info;
  // A folder just made gets exactly 0700, whatever the umask took away.
  const bool usable = (!made || ::fchmod(folder, 0700) == 0) && ::fstat(folder, &info) == 0 &&
                      info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
  if (!usable) {
    ::close(folder);
    return -1;
  }
  return folder;
}

class CPosixFileLock final : public IFileLock {
 public:
  explicit CPosixFileLock(int fd) : m_fd(fd) {}
  ~CPosixFileLock() override { ::close(m_fd); }  // closing lets the lock go

 private:
  const int m_fd;
};

// A lock on a transient lock file: its holder removes the file before it
// lets the lock go, so that a lock file left is a dead holder's.
class CPosixTransientLock final : public IFileLock {
 public:
  CPosixTransientLock(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  ~CPosixTransientLock() override {
    // Only while the name is still this file: one that someone removed
    // meanwhile may have been made anew and locked by another holder.
    struct stat held;
    struct stat named;
    if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      ::unlink(m_path.c_str());
    }
    ::close(m_fd);
  }

 private:
  const int m_fd;
  const std::string m_path;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int FileErrorNumber(EFileError error) {
  switch (error) {
    case EFileError::eNone:
      return 0;
    case EFileError::eNotFound:
      return ENOENT;
    case EFileError::eExists:
      return EEXIST;
    case EFileError::eNotUsable:
      return EISDIR;
    case EFileError::eNoSpace:
      return ENOSPC;
    case EFileError::eTooLarge:
      return EFBIG;
    case EFileError::eNoDescriptors:
      return EMFILE;
    case EFileError::eDenied:
      return EACCES;
    case EFileError::eNoMemory:
      return ENOMEM;
    case EFileError::eBusy:
      return EWOULDBLOCK;
    case EFileError::eOther:
      break;
  }
  return EIO;
}

bool CPosixFileSystem::IsFolder(const std::string& folder) {
  struct stat info;
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

EFileError CPosixFileSystem::CreateFolders(const std::string& folder) {
  boost::system::error_code error;
  boost::filesystem::create_directories(folder, error);
  return error ? FromErrno(error.value()) : EFileError::eNone;
}

EFileError CPosixFileSystem::ExamineFile(const std::string& path, std::uint64_t maxSize,
                                         EFileOwners owners) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return LastError();
  return CanServe(info, maxSize, owners) ? EFileError::eNone : EFileError::eNotUsable;
}

EFileError CPosixFileSystem::ReadFile(const std::string& path, std::uint64_t maxSize,
                                      EFileOwners owners, std::vector<unsigned char>& bytes) {
  bytes.clear();
  const EFileError error = ReadWhole(path, maxSize, owners, [&](std::size_t size) {
    bytes.resize(size);
    return bytes.data();
  });
  if (error != EFileError::eNone) bytes.clear();
  return error;
}

EFileError CPosixFileSystem::ReadFileBytes(const std::string& path, std::uint64_t maxSize,
                                           EFileOwners owners, SFileBytes& bytes) {
  const EFileError error = ReadWhole(path, maxSize, owners, [&](std::size_t size) {
    // new[] of unsigned char leaves the bytes as they are: the read fills them.
    bytes.m_data.reset(new unsigned char[size]);
    bytes.m_size = size;
    return bytes.m_data.get();
  });
  if (error != EFileError::eNone) bytes = SFileBytes();
  return error;
}

EFileError CPosixFileSystem::CreateUnnamedFile(const std::string& folder, const std::string& name,
                                               std::unique_ptr<IUnnamedFile>& file) {
  file.reset();
  const std::string path = folder + "/" + name;
  if (CanLinkUnnamedFiles()) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      file = std::make_unique<CPosixUnnamedFile>(fd, path, std::string());
      return EFileError::eNone;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LastError();
  }
  std::string privatePath = path + ".XXXXXX";
  const int fd = ::mkstemp(&privatePath[0]);
  if (fd < 0) return LastError();
  file = std::make_unique<CPosixUnnamedFile>(fd, path, privatePath);
  return EFileError::eNone;
}

EFileError CPosixFileSystem::Publish(std::unique_ptr<IUnnamedFile> file, bool replace) {
  if (file == nullptr) return EFileError::eOther;
  return static_cast<CPosixUnnamedFile&>(*file).Publish(replace);
}

EFileError CPosixFileSystem::RewritePrivateFile(const std::string& folderPath,
                                                const std::string& name, const unsigned char* bytes,
                                                std::size_t size) {
  const int folder = OpenPrivateFolder(folderPath);
  if (folder < 0) return EFileError::eDenied;
  const char* file = name.c_str();
  EFileError error = EFileError::eNone;
  // The user's own plain file with no other name is rewritten in place (a
  // tenth of the cost of a new file). Anything else under the name (put
  // there by this user or root, since no one else can write in the folder)
  // is removed, never written through, and a new file made in its place.
  int fd = ::openat(folder, file, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat info;
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
                  info.st_uid != ::geteuid())) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    ::unlinkat(folder, file, 0);
    fd = ::openat(folder, file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
    info.st_size = 0;
  }
  if (fd < 0) {
    error = LastError();
  } else {
    error = OverwriteAndClose(fd, info.st_size, bytes, size);
    // No partial content is left under the name.
    if (error != EFileError::eNone) ::unlinkat(folder, file, 0);
  }
  ::close(folder);
  return error;
}

EFileError CPosixFileSystem::ListFolder(const std::string& folder,
                                        std::vector<SFolderEntry>& entries) {
  entries.clear();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  EFileError error = EFileError::eNone;
  alignas(dirent64) char buffer[64 * 1024];
  const uid_t user = ::geteuid();
  try {
    for (;;) {
      const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
      if (length < 0) error = LastError();
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        struct stat info;
        if (IsDotOrDotDot(entry->d_name) ||
            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;  // gone meanwhile
        }
        SFolderEntry listed;
        listed.m_name = entry->d_name;
        listed.m_size = static_cast<std::uint64_t>(info.st_size);
        listed.m_modifiedTime =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        listed.m_regularFile = S_ISREG(info.st_mode);
        listed.m_currentUsers = info.st_uid == user;
        entries.push_back(std::move(listed));
      }
    }
  } catch (const std::bad_alloc&) {
    error = EFileError::eNoMemory;
  }
  ::close(fd);
  if (error != EFileError::eNone) entries.clear();
  return error;
}

EFileError CPosixFileSystem::RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? EFileError::eNone : LastError();
}

EFileError CPosixFileSystem::MarkFileUsed(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? EFileError::eNone
                                                                              : LastError();
}

EFileError CPosixFileSystem::LockFile(const std::string& path, std::unique_ptr<IFileLock>& lock) {
  lock.reset();
  // Read access is enough for flock, so that a lock file that another user
  // made in a shared folder still locks.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return LastError();
  struct stat info;
  EFileError error = EFileError::eNone;
  if (::fstat(fd, &info) != 0) {
    error = LastError();
  } else if (!S_ISREG(info.st_mode)) {
    error = EFileError::eNotUsable;
  } else {
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) error = LastError();
  }
  if (error != EFileError::eNone) {
    ::close(fd);
    return error;
  }
  lock = std::make_unique<CPosixFileLock>(fd);
  return EFileError::eNone;
}

EFileError CPosixFileSystem::MakePrivateFolder(const std::string& folder) {
  // Another process may remove the folder between making it and opening
  // it: then it is made again.
  for (int round = 0; round < 8; ++round) {
    errno = 0;
    const int fd = OpenPrivateFolder(folder);
    if (fd >= 0) {
      ::close(fd);
      return EFileError::eNone;
    }
    if (errno != ENOENT) break;
  }
  return EFileError::eDenied;
}

EFileError CPosixFileSystem::TryLockTransientFile(const std::string& path,
                                                  std::unique_ptr<IFileLock>& lock) {
  lock.reset();
  // Each round ends with the lock held on the file the name holds now, or
  // finds that the file locked had been removed by its last holder (or a
  // cleaner) before the lock was got; a few rounds are plenty.
  for (int round = 0; round < 8; ++round) {
    // Read access is enough for flock; another user's file is then refused
    // by its owner, not by a failed open.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return LastError();
    struct stat opened;
    struct stat named;
    EFileError error = EFileError::eNone;
    if (::fstat(fd, &opened) != 0) {
      error = LastError();
    } else if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      error = EFileError::eNotUsable;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EINTR ? EFileError::eBusy : LastError();
    } else if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
               named.st_dev != opened.st_dev) {
      ::close(fd);
      continue;  // removed while it was being locked
    }
    if (error != EFileError::eNone) {
      ::close(fd);
      return error;
    }
    lock = std::make_unique<CPosixTransientLock>(fd, path);
    return EFileError::eNone;
  }
  return EFileError::eBusy;
}

EFileError CPosixFileSystem::RemoveEmptyFolder(const std::string& folder) {
  return ::rmdir(folder.c_str()) == 0 ? EFileError::eNone : LastError();
}

IFileSystem& DefaultFileSystem() {
  static CPosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace compiler
}  // namespace ondrel
