#include "datamodel/library_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "datamodel/library_file.h"
#include "datamodel/library_file_fast_parse.h"

namespace ondrel {
namespace datamodel {

namespace {

// What identifies one state of a file on disk: a rewrite while the file is
// read changes its size or its modification time.
struct SFileState {
  dev_t m_device = 0;
  ino_t m_inode = 0;
  off_t m_size = -1;
  struct timespec m_modified = {0, 0};

  bool operator==(const SFileState& o) const {
    return m_device == o.m_device && m_inode == o.m_inode && m_size == o.m_size &&
           m_modified.tv_sec == o.m_modified.tv_sec && m_modified.tv_nsec == o.m_modified.tv_nsec;
  }
};

SFileState StateOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

SFileState StateOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? StateOf(info) : SFileState();
}

// What a file that is not a regular one is, for the error that refuses it.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

// Reads exactly content.size() bytes from fd and finds the file's end after
// them; false when the file is shorter or longer, or on a read error.
bool ReadExactly(int fd, std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, &content[done], content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  char extra;
  ssize_t n;
  do {
    n = ::read(fd, &extra, 1);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace

namespace LibraryFile {

std::string ReadWholeFile(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw LibraryFileError(path + ": cannot be opened for reading");
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      throw LibraryFileError(path + ": cannot be read");
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      throw LibraryFileError(path + ": is " + KindOf(info.st_mode) + ", not a regular file");
    }
    // Straight into a string of the size the file had, with the room after
    // it that the parser may read: no growing buffer and no second copy. A
    // read that ends early (or fails) or finds more bytes than that does not
    // match the file and is tried again.
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    std::string content;
    content.reserve(size + kLibraryTextPadding);
    content.resize(size);
    const bool whole = ReadExactly(fd, content);
    ::close(fd);
    if (whole && StateOf(path) == StateOf(info)) return content;
  }
  throw LibraryFileError(path + ": changed while it was being read");
}

void ReplaceWholeFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      throw LibraryFileError(path + ": cannot be written");
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw LibraryFileError(path + ": cannot be replaced");
  }
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
