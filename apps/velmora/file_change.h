#pragma once

// CFileChange: notices that a file was written or replaced. Asked by
// `watch` between pieces of UI work. Main thread.
//
// It follows the file through inotify on its folder: a write closed on it
// or a file renamed into its place is a change at once; a file created or
// linked into its place, or one whose attributes changed, is a change when
// what stat says (modification time, size, inode) differs and no write on
// it is still open after one more call; writes in progress are waited for.
// Where inotify cannot be used (no inotify, no watch left, a file that is a
// symbolic link, whose target may change elsewhere, or polling asked for)
// and when the folder's watch goes away, it compares what stat says on each
// call instead.

#include <sys/types.h>

#include <ctime>
#include <string>

namespace velmora {

class CFileChange {
 public:
  // With poll, stat alone.
  CFileChange(std::string path, bool poll);
  ~CFileChange();
  CFileChange(const CFileChange&) = delete;
  CFileChange& operator=(const CFileChange&) = delete;

  // True once per change seen since the last call (or construction). A file
  // that cannot be examined counts as unchanged until it can be again.
  bool Changed();
  // Why polling is used without being asked for; empty otherwise.
  const std::string& GetPollingReason() const { return m_pollingReason; }

 private:
  struct SSignature {
    timespec m_modified{};
    off_t m_size = -1;
    ino_t m_inode = 0;
    bool operator==(const SSignature& o) const;
  };
  bool Read(SSignature& signature) const;
  // Whether the signature moved on since the last change (and remembers it).
  bool SignatureChanged();
  // Reads the queued inotify events; false when the watch is gone.
  bool DrainEvents();
  void FallBackToPolling(const std::string& reason);

  const std::string m_path;
  std::string m_name;  // the file's name in its folder
  SSignature m_last;
  int m_inotify = -1;  // the inotify descriptor; -1 when polling
  std::string m_pollingReason;
  // Seen on the file since the last change:
  bool m_written = false;  // a write closed, or a file renamed into place
  bool m_writing = false;  // a modification without its close yet
  int m_unsure = 0;        // calls since a create or attribute change (0: none)
};

}  // namespace velmora
