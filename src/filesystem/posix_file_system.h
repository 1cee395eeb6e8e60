#pragma once

// CPosixFileSystem: IFileSystem on Linux system calls. Unnamed files are
// O_TMPFILE files linked into place through /proc/self/fd; where the file
// system or the kernel cannot do that, private files made with mkstemp
// are renamed (or linked) into place. Locks are flock locks, which belong
// to one opened file, so that two holders in one process exclude each other
// as two processes do; a transient lock file is removed by its holder
// while the lock is still held. Stateless; any thread.

#include "filesystem/file_system.h"

namespace ondrel {
namespace compiler {

class CPosixFileSystem final : public IFileSystem {
 public:
  bool IsFolder(const std::string& folder) override;
  EFileError CreateFolders(const std::string& folder) override;
  EFileError ExamineFile(const std::string& path, std::uint64_t maxSize,
                         EFileOwners owners) override;
  EFileError ReadFile(const std::string& path, std::uint64_t maxSize, EFileOwners owners,
                      std::vector<unsigned char>& bytes) override;
  EFileError CreateUnnamedFile(const std::string& folder, const std::string& name,
                               std::unique_ptr<IUnnamedFile>& file) override;
  EFileError Publish(std::unique_ptr<IUnnamedFile> file, bool replace) override;
  EFileError RewritePrivateFile(const std::string& folder, const std::string& name,
                                const unsigned char* bytes, std::size_t size) override;
  EFileError ListFolder(const std::string& folder, std::vector<SFolderEntry>& entries) override;
  EFileError RemoveFile(const std::string& path) override;
  EFileError MarkFileUsed(const std::string& path) override;
  EFileError LockFile(const std::string& path, std::unique_ptr<IFileLock>& lock) override;
  EFileError MakePrivateFolder(const std::string& folder) override;
  EFileError TryLockTransientFile(const std::string& path,
                                  std::unique_ptr<IFileLock>& lock) override;
  EFileError RemoveEmptyFolder(const std::string& folder) override;
  EFileError ReadFileBytes(const std::string& path, std::uint64_t maxSize, EFileOwners owners,
                           SFileBytes& bytes) override;
};

}  // namespace compiler
}  // namespace ondrel
