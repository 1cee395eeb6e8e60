#include "tracking/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace ondrel {
namespace compiler {

namespace {

bool CanServe(const struct stat& info, ECacheFileOwners owners) {
  return S_ISREG(info.st_mode) && info.st_size > 0 &&
         static_cast<std::uint64_t>(info.st_size) <= kMaxCacheFileSize &&
         (owners == ECacheFileOwners::kAnyUser || info.st_uid == ::geteuid());
}

// Fills all of data from fd; false on an error or an early end of file.
bool ReadAll(int fd, std::vector<unsigned char>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ECacheEntry ExamineCacheEntry(const std::string& path, ECacheFileOwners owners) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return ECacheEntry::kMissing;
  return CanServe(info, owners) ? ECacheEntry::kUsable : ECacheEntry::kUnusable;
}

std::vector<unsigned char> ReadCacheEntry(const std::string& path, ECacheFileOwners owners) {
  // O_NOFOLLOW refuses a link; O_NONBLOCK lets a FIFO (or a device that
  // would wait) open at once, so that fstat can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<unsigned char> data;
  struct stat info;
  if (::fstat(fd, &info) == 0 && CanServe(info, owners)) {
    try {
      data.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
      // no memory for it: not cached (data stays empty)
    }
    if (!ReadAll(fd, data)) data.clear();
  }
  ::close(fd);
  return data;
}

}  // namespace compiler
}  // namespace ondrel
