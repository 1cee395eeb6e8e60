#include "tracking/cache_tier.h"

#include <memory>
#include <utility>

namespace ondrel {
namespace compiler {

CCacheFolderTier::CCacheFolderTier(IFileSystem& fileSystem, std::string folder, EFileOwners owners)
    : m_fileSystem(fileSystem), m_folder(std::move(folder)), m_owners(owners) {}

std::vector<unsigned char> CCacheFolderTier::Lookup(const std::string& name) {
  // One open, one size query, one read: a name that an empty folder lacks
  // is answered by the open that fails, cheaper than reading the folder.
  std::vector<unsigned char> bytes;
  m_fileSystem.ReadFile(PathOf(name), kMaxCacheFileSize, m_owners, bytes);
  CAnnotatedLock<> lock(m_countersMutex);
  m_counters.m_bytesRead += bytes.size();
  return bytes;
}

SFileBytes CCacheFolderTier::LookupBytes(const std::string& name) {
  SFileBytes bytes;
  m_fileSystem.ReadFileBytes(PathOf(name), kMaxCacheFileSize, m_owners, bytes);
  CAnnotatedLock<> lock(m_countersMutex);
  m_counters.m_bytesRead += bytes.m_size;
  return bytes;
}

void CCacheFolderTier::CountHit(const std::string& name) {
  {
    CAnnotatedLock<> lock(m_countersMutex);
    ++m_counters.m_hits;
  }
  m_servedFiles.insert(FileName(name));
}

std::set<std::string> CCacheFolderTier::TakeServedFiles() {
  std::set<std::string> served;
  served.swap(m_servedFiles);
  return served;
}

EFileError CCacheFolderTier::Store(const std::string& name, const std::vector<unsigned char>& bytes,
                                   bool replace) {
  // Nothing to keep: an empty file, or one too long to be read back, would
  // count as missing anyway.
  if (bytes.empty() || bytes.size() > kMaxCacheFileSize) return EFileError::eNotUsable;
  const EFileError existing = m_fileSystem.ExamineFile(PathOf(name), kMaxCacheFileSize, m_owners);
  if (existing == EFileError::eNone && !replace) return EFileError::eExists;
  std::unique_ptr<IUnnamedFile> file;
  EFileError error = m_fileSystem.CreateUnnamedFile(m_folder, FileName(name), file);
  if (error == EFileError::eNone) error = file->Append(bytes.data(), bytes.size());
  if (error != EFileError::eNone) return error;
  // What cannot serve is replaced (a folder cannot be: that store fails and
  // leaves it); a new name is linked without replacing a file that came
  // meanwhile from another process.
  error = m_fileSystem.Publish(std::move(file), replace || existing != EFileError::eNotFound);
  if (error == EFileError::eNone) {
    CAnnotatedLock<> lock(m_countersMutex);
    m_counters.m_bytesWritten += bytes.size();
    if (existing == EFileError::eNotFound) ++m_counters.m_newFiles;
  }
  return error;
}

STierCounters CCacheFolderTier::GetCounters() const {
  CAnnotatedLock<> lock(m_countersMutex);
  return m_counters;
}

bool CCacheFolderTier::HoldsFileThatServes(const std::string& name) {
  return m_fileSystem.ExamineFile(PathOf(name), kMaxCacheFileSize, m_owners) == EFileError::eNone;
}

bool CCacheFolderTier::HasEntry(const std::string& name) {
  const EFileError error = m_fileSystem.ExamineFile(PathOf(name), kMaxCacheFileSize, m_owners);
  return error == EFileError::eNone || error == EFileError::eNotUsable;
}

}  // namespace compiler
}  // namespace ondrel
