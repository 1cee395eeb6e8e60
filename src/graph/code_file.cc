#include "graph/code_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdio>

namespace ondrel {
namespace compiler {

namespace {

// Writes the block over fd's file from its start, cuts the file after it
// (what an older, longer code left goes) and closes fd; false on any error.
// Overwriting in place and cutting at the new length, rather than emptying
// the file first, spares ext4 the forced write-out it starts for a file
// that is emptied and written again (a tenth of the time).
bool WriteAndClose(int fd, const kesh::fwk::IBinarizedBlock& block) {
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(block.Length());
  const bool written = (length == 0 || std::fwrite(block.Bytes(), 1, length, file) == length) &&
                       std::fflush(file) == 0 &&
                       ::ftruncate(::fileno(file), static_cast<off_t>(length)) == 0;
  return std::fclose(file) == 0 && written;
}

// "<temporary folder>/velmora-<uid>"; empty when the temporary folder
// cannot be found.
std::string PrivateTemporaryFolder() {
  boost::system::error_code error;
  const boost::filesystem::path temporary = boost::filesystem::temp_directory_path(error);
  if (error) return std::string();
  return (temporary / ("velmora-" + std::to_string(::geteuid()))).string();
}

// The private folder, opened, after making it when missing; -1 when it is
// refused. The checks are made on the opened folder, so that the folder
// written into is the one checked.
int OpenPrivateFolder() {
  const std::string path = PrivateTemporaryFolder();
  if (path.empty()) return -1;
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat info;
  // A folder just made gets exactly 0700, whatever the umask took away.
  const bool usable = (!made || ::fchmod(folder, 0700) == 0) && ::fstat(folder, &info) == 0 &&
                      info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
  if (!usable) {
    ::close(folder);
    return -1;
  }
  return folder;
}

// Writes the block into the file name in folder when that is a plain file
// of this user with no other name, or nothing yet; false, touching nothing,
// when the name holds anything else (a link of either kind, a pipe, another
// user's file). Rewriting in place costs a tenth of a fresh file, and a
// compile writes one such file every time.
bool RewriteOwnFile(int folder, const char* name, const kesh::fwk::IBinarizedBlock& block) {
  const int fd =
      ::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      info.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  // Our own file: no partial code is left under the name.
  if (!WriteAndClose(fd, block)) ::unlinkat(folder, name, 0);
  return true;
}

}  // namespace

void WriteCodeFile(const std::string& fileName, const kesh::fwk::IBinarizedBlock& block) {
  const int folder = OpenPrivateFolder();
  if (folder < 0) return;
  const char* name = fileName.c_str();
  if (!RewriteOwnFile(folder, name, block)) {
    // Anything else under the name (put there by this user or root, since
    // no one else can write in the folder) is removed, never written
    // through, and a new file made in its place; a folder there stays.
    ::unlinkat(folder, name, 0);
    const int fd = ::openat(
        folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 && !WriteAndClose(fd, block)) ::unlinkat(folder, name, 0);
  }
  ::close(folder);
}

}  // namespace compiler
}  // namespace ondrel
