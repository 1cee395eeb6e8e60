#pragma once

// CFileChange: notices that a file was written or replaced, by comparing
// what stat says (modification time, size, inode) with what it said before.
// Polled by `watch` between pieces of UI work. Main thread.

#include <sys/types.h>

#include <ctime>
#include <string>

namespace velmora {

class CFileChange {
 public:
  explicit CFileChange(std::string path);

  // True once per change seen since the last call (or construction). A file
  // that cannot be examined counts as unchanged until it can be again.
  bool Changed();

 private:
  struct SSignature {
    timespec m_modified{};
    off_t m_size = -1;
    ino_t m_inode = 0;
    bool operator==(const SSignature& o) const;
  };
  bool Read(SSignature& signature) const;

  const std::string m_path;
  SSignature m_last;
};

}  // namespace velmora
