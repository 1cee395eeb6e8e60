#pragma once

// IFileSystem: every file operation the plug-in makes, behind one seam. The
// cache and the compile tasks call it and nothing else of the operating
// system's files; DefaultFileSystem() is the POSIX implementation, and tests
// hand the manager and the graph factory a file system that injects faults.
//
// Paths are plain texts. No operation follows a symbolic link at the last
// component of a path it reads or replaces, and none blocks on a FIFO or a
// device. Failures come back as an EFileError, never as exceptions.
//
// Threads: every operation may be called from any thread at the same time;
// an implementation keeps no state between calls unless it says so.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondrel {
namespace compiler {

enum class EFileError {
  eNone,
  eNotFound,       // nothing under the name
  eExists,         // a publish that keeps what exists found something there
  eNotUsable,      // not a regular file of the asked owner and size (a link, a
                   // FIFO, a folder, another user's file, an empty or over-long file)
  eNoSpace,        // the file system is full (or the user's quota)
  eTooLarge,       // over the process's file size limit
  eNoDescriptors,  // out of file descriptors
  eDenied,         // permission denied, or a read-only file system
  eNoMemory,
  eOther,
  eBusy,  // a lock that another holder has
};

// An errno value for the failure (ENOSPC, EFBIG, EMFILE, EACCES, ...), for
// hosts that report it with strerror; 0 for eNone.
int FileErrorNumber(EFileError error);

// Whose files a read accepts.
enum class EFileOwners {
  eAnyUser,
  eCurrentUser,  // the effective user's only
};

// A file being written that has no name yet. The bytes appended become
// visible only when IFileSystem::Publish gives the file its name; a file
// dropped unpublished leaves nothing behind. One thread at a time.
class IUnnamedFile {
 public:
  virtual ~IUnnamedFile() = default;
  virtual EFileError Append(const unsigned char* bytes, std::size_t size) = 0;
};

// One entry of a folder, as the entry itself describes it (nothing is
// opened or followed).
struct SFolderEntry {
  std::string m_name;
  std::uint64_t m_size = 0;
  std::int64_t m_modifiedTime = 0;  // nanoseconds since 1970, UTC
  bool m_regularFile = false;       // not a link, folder, FIFO, socket or device
  bool m_currentUsers = false;      // owned by the effective user
};

// The bytes of a whole file, in storage that was not zero-filled before the
// read wrote them: m_size bytes at m_data (null when empty).
struct SFileBytes {
  std::unique_ptr<unsigned char[]> m_data;
  std::size_t m_size = 0;
};

// An exclusive lock on a lock file, held until the object is destroyed.
class IFileLock {
 public:
  virtual ~IFileLock() = default;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // Whether folder is a folder (following links: a configured path may be one).
  virtual bool IsFolder(const std::string& folder) = 0;
  // Makes folder and the folders above it that are missing.
  virtual EFileError CreateFolders(const std::string& folder) = 0;

  // What the name at path holds, from its own entry (nothing is opened):
  // eNone for a regular file of size 1 to maxSize of the asked owners,
  // eNotFound, or eNotUsable for anything else.
  virtual EFileError ExamineFile(const std::string& path, std::uint64_t maxSize,
                                 EFileOwners owners) = 0;
  // Reads the whole file at path into bytes when ExamineFile would accept
  // it (checked on the opened file); bytes is empty on any failure.
  virtual EFileError ReadFile(const std::string& path, std::uint64_t maxSize, EFileOwners owners,
                              std::vector<unsigned char>& bytes) = 0;

  // A new file in folder that Publish names `name` there. Where the file
  // system cannot make unnamed files, it is a private file
  // "<name>.XXXXXX" that only a killed process leaves behind.
  virtual EFileError CreateUnnamedFile(const std::string& folder, const std::string& name,
                                       std::unique_ptr<IUnnamedFile>& file) = 0;
  // Gives file its name, readable by everyone (0644), atomically: a reader
  // sees what was there before or the whole new file. With replace false
  // anything under the name is kept (eExists); with replace true it is
  // replaced, except a folder. The file is used up either way.
  virtual EFileError Publish(std::unique_ptr<IUnnamedFile> file, bool replace) = 0;

  // Writes bytes as the file `name` in the user's private folder `folder`,
  // made with mode 0700 when missing. A folder that is not private (another
  // user's, another mode, a link) is refused with eDenied and nothing is
  // written. Inside it, the user's own plain file under the name is
  // rewritten in place; anything else there is removed and made anew. A
  // failed write leaves no partial file under the name.
  virtual EFileError RewritePrivateFile(const std::string& folder, const std::string& name,
                                        const unsigned char* bytes, std::size_t size) = 0;

  // Every entry of folder but "." and "..", in no particular order. An
  // entry that goes while the folder is read is left out.
  virtual EFileError ListFolder(const std::string& folder, std::vector<SFolderEntry>& entries) = 0;
  // Removes the name at path: a file, or a link itself (never what it
  // points to). A folder is not removed (eNotUsable); eNotFound when nothing
  // is there (someone else removed it). A process that has the file open
  // keeps reading it whole.
  virtual EFileError RemoveFile(const std::string& path) = 0;
  // Sets the modification time of the file at path to now, without
  // following a link; its content stays as it is.
  virtual EFileError MarkFileUsed(const std::string& path) = 0;
  // Holds an exclusive lock on the file at path (a plain file, made empty
  // when missing) until `lock` is destroyed; waits while another holder,
  // in this or another process, has it. A holder that dies lets it go.
  virtual EFileError LockFile(const std::string& path, std::unique_ptr<IFileLock>& lock) = 0;
  // Makes folder (its parent must exist) with mode 0700 when missing.
  // eNone when it is then the user's own folder of mode 0700 and not a
  // link; eDenied for anything else.
  virtual EFileError MakePrivateFolder(const std::string& folder) = 0;
  // Takes an exclusive lock on the lock file at path without waiting: the
  // user's own plain file, made (0600) when missing. eBusy while another
  // holder, in this or another process, has it; eNotUsable when something
  // else is under the name (a link, never followed, a FIFO, a folder,
  // another user's file). Destroying `lock` removes the file, then lets
  // the lock go; a lock got on a file that was removed meanwhile is given
  // up and the name tried again, so one holder at a time has the name. A
  // holder that dies lets the lock go and leaves the file behind.
  virtual EFileError TryLockTransientFile(const std::string& path,
                                          std::unique_ptr<IFileLock>& lock) = 0;
  // Removes folder when it holds no entries; a folder with entries stays.
  virtual EFileError RemoveEmptyFolder(const std::string& folder) = 0;
  // As ReadFile, into storage that the read fills first (no pass that
  // zero-fills it): for files that are read whole and kept, as cache files.
  virtual EFileError ReadFileBytes(const std::string& path, std::uint64_t maxSize,
                                   EFileOwners owners, SFileBytes& bytes) = 0;
};

// Replaces the file `name` in folder with bytes atomically (an unnamed
// file published over the name): a reader sees the old file or the new one
// whole, and a failure leaves the old one.
EFileError ReplaceFile(IFileSystem& fileSystem, const std::string& folder, const std::string& name,
                       const std::vector<unsigned char>& bytes);

// The POSIX implementation, shared by the whole process.
IFileSystem& DefaultFileSystem();

}  // namespace compiler
}  // namespace ondrel
