#pragma once

// CFaultFileSystem: the POSIX file system with faults a test switches on, in
// the spirit of an error-injecting Env: a full disk after a number of bytes,
// reads that fail, writes cut short, a read-only file system, a process
// that dies in the middle of a save, and writes or removals held back. Lets the fault suites run as
// any user, without mounting file systems. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/file_system.h"

namespace velmora_test {

class CFaultFileSystem final : public ondrel::compiler::IFileSystem {
 public:
  using EFileError = ondrel::compiler::EFileError;
  using EFileOwners = ondrel::compiler::EFileOwners;
  using IUnnamedFile = ondrel::compiler::IUnnamedFile;

  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  // Appends fail with eNoSpace once this many more bytes have been written.
  void SetSpaceLeft(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spaceLeft = bytes;
  }
  // Every read fails with eOther.
  void SetReadsFail(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readsFail = fail;
  }
  // Nothing can be created (a read-only file system).
  void SetReadOnly(bool readOnly) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readOnly = readOnly;
  }
  // A save writes this many bytes of its file, then its process "dies": the
  // write stops and the file is never published.
  void SetDeathAfter(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deathAfter = bytes;
  }
  // Removals wait while held (10 s at most, so that a fault shows as a
  // failure rather than a hang).
  void SetRemovalsHeld(bool held) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_removalsHeld = held;
    }
    m_removalsReleased.notify_all();
  }
  // Writes of whole files wait while held, before their file is made (10 s
  // at most, as removals).
  void SetWritesHeld(bool held) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_writesHeld = held;
    }
    m_writesReleased.notify_all();
  }
  // Whether a write waits for the hold to end now.
  bool IsAWriteHeld() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldWrites > 0;
  }
  std::size_t GetPublishCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_publishCount;
  }
  // Folders that RemoveEmptyFolder removed.
  std::size_t GetFolderRemovalCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folderRemovalCount;
  }

  bool IsFolder(const std::string& folder) override { return Real().IsFolder(folder); }
  EFileError CreateFolders(const std::string& folder) override {
    if (ReadOnly()) return EFileError::eDenied;
    return Real().CreateFolders(folder);
  }
  EFileError ExamineFile(const std::string& path, std::uint64_t maxSize,
                         EFileOwners owners) override {
    return Real().ExamineFile(path, maxSize, owners);
  }
  EFileError ReadFile(const std::string& path, std::uint64_t maxSize, EFileOwners owners,
                      std::vector<unsigned char>& bytes) override {
    bytes.clear();
    if (ReadsFail()) return EFileError::eOther;
    return Real().ReadFile(path, maxSize, owners, bytes);
  }
  EFileError ReadFileBytes(const std::string& path, std::uint64_t maxSize, EFileOwners owners,
                           ondrel::compiler::SFileBytes& bytes) override {
    bytes = ondrel::compiler::SFileBytes();
    if (ReadsFail()) return EFileError::eOther;
    return Real().ReadFileBytes(path, maxSize, owners, bytes);
  }
  EFileError CreateUnnamedFile(const std::string& folder, const std::string& name,
                               std::unique_ptr<IUnnamedFile>& file) override {
    file.reset();
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_writesHeld) {
        ++m_heldWrites;
        m_writesReleased.wait_for(lock, std::chrono::seconds(10), [&] { return !m_writesHeld; });
        --m_heldWrites;
      }
    }
    if (ReadOnly()) return EFileError::eDenied;
    std::unique_ptr<IUnnamedFile> real;
    const EFileError error = Real().CreateUnnamedFile(folder, name, real);
    if (error == EFileError::eNone) file = std::make_unique<CFile>(*this, std::move(real));
    return error;
  }
  EFileError Publish(std::unique_ptr<IUnnamedFile> file, bool replace) override {
    if (file == nullptr) return EFileError::eOther;
    auto& faulty = static_cast<CFile&>(*file);
    if (faulty.m_dead) return EFileError::eOther;  // a dead process names nothing
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_publishCount;
    }
    return Real().Publish(std::move(faulty.m_real), replace);
  }
  EFileError RewritePrivateFile(const std::string& folder, const std::string& name,
                                const unsigned char* bytes, std::size_t size) override {
    if (ReadOnly()) return EFileError::eDenied;
    return Real().RewritePrivateFile(folder, name, bytes, size);
  }
  EFileError ListFolder(const std::string& folder,
                        std::vector<ondrel::compiler::SFolderEntry>& entries) override {
    return Real().ListFolder(folder, entries);
  }
  EFileError RemoveFile(const std::string& path) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_removalsReleased.wait_for(lock, std::chrono::seconds(10), [&] { return !m_removalsHeld; });
    }
    if (ReadOnly()) return EFileError::eDenied;
    return Real().RemoveFile(path);
  }
  EFileError MarkFileUsed(const std::string& path) override {
    if (ReadOnly()) return EFileError::eDenied;
    return Real().MarkFileUsed(path);
  }
  EFileError LockFile(const std::string& path,
                      std::unique_ptr<ondrel::compiler::IFileLock>& lock) override {
    lock.reset();
    if (ReadOnly()) return EFileError::eDenied;  // the lock file could not be made
    return Real().LockFile(path, lock);
  }
  EFileError MakePrivateFolder(const std::string& folder) override {
    if (ReadOnly()) return EFileError::eDenied;
    return Real().MakePrivateFolder(folder);
  }
  EFileError TryLockTransientFile(const std::string& path,
                                  std::unique_ptr<ondrel::compiler::IFileLock>& lock) override {
    lock.reset();
    if (ReadOnly()) return EFileError::eDenied;
    return Real().TryLockTransientFile(path, lock);
  }
  EFileError RemoveEmptyFolder(const std::string& folder) override {
    if (ReadOnly()) return EFileError::eDenied;
    const EFileError error = Real().RemoveEmptyFolder(folder);
    if (error == EFileError::eNone) {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_folderRemovalCount;
    }
    return error;
  }

 private:
  class CFile final : public IUnnamedFile {
   public:
    CFile(CFaultFileSystem& owner, std::unique_ptr<IUnnamedFile> real)
        : m_owner(owner), m_real(std::move(real)) {}
    EFileError Append(const unsigned char* bytes, std::size_t size) override {
      if (m_dead) return EFileError::eOther;
      std::uint64_t allowed = size;
      EFileError fault = EFileError::eNone;
      {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        if (m_owner.m_deathAfter < allowed) {
          allowed = m_owner.m_deathAfter;
          fault = EFileError::eOther;
          m_dead = true;
        }
        if (m_owner.m_spaceLeft < allowed) {
          allowed = m_owner.m_spaceLeft;
          fault = EFileError::eNoSpace;
        }
        m_owner.m_spaceLeft -= m_owner.m_spaceLeft == kUnlimited ? 0 : allowed;
      }
      const EFileError written = m_real->Append(bytes, static_cast<std::size_t>(allowed));
      return written != EFileError::eNone ? written : fault;
    }

    CFaultFileSystem& m_owner;
    std::unique_ptr<IUnnamedFile> m_real;
    bool m_dead = false;
  };

  static ondrel::compiler::IFileSystem& Real() { return ondrel::compiler::DefaultFileSystem(); }
  bool ReadOnly() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readOnly;
  }
  bool ReadsFail() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readsFail;
  }

  std::mutex m_mutex;
  std::uint64_t m_spaceLeft = kUnlimited;
  std::uint64_t m_deathAfter = kUnlimited;
  bool m_readsFail = false;
  bool m_readOnly = false;
  bool m_removalsHeld = false;
  std::condition_variable m_removalsReleased;
  bool m_writesHeld = false;
  std::size_t m_heldWrites = 0;  // writes that wait now
  std::condition_variable m_writesReleased;
  std::size_t m_publishCount = 0;
  std::size_t m_folderRemovalCount = 0;
};

}  // namespace velmora_test
