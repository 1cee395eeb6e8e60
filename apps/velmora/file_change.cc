#include "velmora/file_change.h"

#include <sys/stat.h>

#include <utility>

namespace velmora {

bool CFileChange::SSignature::operator==(const SSignature& o) const {
  return m_modified.tv_sec == o.m_modified.tv_sec && m_modified.tv_nsec == o.m_modified.tv_nsec &&
         m_size == o.m_size && m_inode == o.m_inode;
}

CFileChange::CFileChange(std::string path) : m_path(std::move(path)) { Read(m_last); }

bool CFileChange::Read(SSignature& signature) const {
  struct stat info {};
  if (stat(m_path.c_str(), &info) != 0) return false;
  signature.m_modified = info.st_mtim;
  signature.m_size = info.st_size;
  signature.m_inode = info.st_ino;
  return true;
}

bool CFileChange::Changed() {
  SSignature now;
  if (!Read(now) || now == m_last) return false;
  m_last = now;
  return true;
}

}  // namespace velmora
