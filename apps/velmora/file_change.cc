/*
 * Tells whether a file was written or replaced, from inotify events on its folder or by comparing
 * stat results. Changed drains the queued events into m_written, m_writing and m_unsure and
 * decides from these; m_last serves the unsure cases and polling. The switch to polling is final:
 * m_inotify stays -1 afterwards.
 */
#include "velmora/file_change.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora {
namespace {

constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_MODIFY;
// The kernel sends IN_IGNORED and IN_UNMOUNT unasked, so the watch mask need not name them.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

bool CFileChange::SSignature::operator==(const SSignature& o) const {
  return m_modified.tv_sec == o.m_modified.tv_sec && m_modified.tv_nsec == o.m_modified.tv_nsec &&
         m_size == o.m_size && m_inode == o.m_inode;
}

CFileChange::CFileChange(std::string path, bool poll) : m_path(std::move(path)) {
  // If the file is missing, m_last keeps size -1, which no real file has, so its later appearance
  // differs.
  Read(m_last);
  if (poll) return;
  struct stat info {};
  if (lstat(m_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    FallBackToPolling("it is a symbolic link");
    return;
  }
  const auto slash = m_path.rfind('/');
  // "a" gives ".", "/a" gives "/" and "d/a" gives "d".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : m_path.substr(0, slash));
  m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  // DrainEvents reads until the queue is empty; without IN_NONBLOCK that last read would block the
  // caller.
  m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_inotify < 0) {
    FallBackToPolling(std::string("inotify: ") + std::strerror(errno));
    return;
  }
  if (inotify_add_watch(m_inotify, folder.c_str(),
                        kFileEvents | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                            IN_ONLYDIR) < 0) {
    FallBackToPolling("inotify on " + folder + ": " + std::strerror(errno));
  }
}

CFileChange::~CFileChange() {
  if (m_inotify >= 0) close(m_inotify);
}

void CFileChange::FallBackToPolling(const std::string& reason) {
  if (m_inotify >= 0) close(m_inotify);
  // Keeps the destructor from closing the descriptor again.
  m_inotify = -1;
  m_pollingReason = reason;
}

bool CFileChange::Read(SSignature& signature) const {
  struct stat info {};
  if (stat(m_path.c_str(), &info) != 0) return false;
  signature.m_modified = info.st_mtim;
  signature.m_size = info.st_size;
  signature.m_inode = info.st_ino;
  return true;
}

bool CFileChange::SignatureChanged() {
  SSignature now;
  // A missing file leaves m_last alone, so the same file coming back unchanged is no change.
  if (!Read(now) || now == m_last) return false;
  m_last = now;
  return true;
}

bool CFileChange::DrainEvents() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(m_inotify, buffer, sizeof buffer);
    // EAGAIN means the queue is empty, the normal way out; errors other than EAGAIN and EINTR
    // count as a lost watch.
    if (got <= 0) return got == 0 || errno == EAGAIN || errno == EINTR;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Advances before the continue statements below, which would otherwise loop on the same
      // event. len includes the padding after the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & kFolderGone) != 0) return false;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        m_unsure = 1;  // events were lost: look at the file
        continue;
      }
      if (event->len == 0 || m_name != event->name) continue;
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        m_written = true;
        m_writing = false;
      } else if ((event->mask & IN_MODIFY) != 0) {
        m_writing = true;
      } else if ((event->mask & (IN_CREATE | IN_ATTRIB)) != 0 && m_unsure == 0) {
        // Starts the count only from 0, so repeated attribute changes do not keep putting the
        // check off.
        m_unsure = 1;
      }
    }
  }
}

bool CFileChange::Changed() {
  if (m_inotify < 0) return SignatureChanged();
  if (!DrainEvents()) {
    FallBackToPolling("the folder's inotify watch went away");
    return SignatureChanged();
  }
  if (m_written) {
    m_written = false;
    m_unsure = 0;
    SignatureChanged();  // remembered for the checks that follow
    return true;
  }
  // A create or attribute change alone (a link into place, a touch): a
  // change once a call has passed with no write open on the file.
  if (m_unsure == 0 || m_writing || m_unsure++ < 2) return false;
  // The event sets m_unsure to 1; the first call raises it to 2 and returns false, the next gets
  // here. While m_writing is set the count stands still.
  m_unsure = 0;
  return SignatureChanged();
}

}  // namespace velmora
