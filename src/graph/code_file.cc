/*
 * Writes a block's bytes to a named file in a per-user folder under the system's temporary
 * directory, through the file system object the caller passes in.
 */
#include "graph/code_file.h"

#include <unistd.h>

#include <boost/filesystem/operations.hpp>

namespace ondrel {
namespace compiler {

namespace {

// "<temporary folder>/velmora-<uid>"; empty when the temporary folder
// cannot be found.
std::string PrivateTemporaryFolder() {
  boost::system::error_code error;
  // With the error_code overload a failed look-up does not throw; it becomes the empty string that
  // WriteCodeFile tests.
  const boost::filesystem::path temporary = boost::filesystem::temp_directory_path(error);
  if (error) return std::string();
  return (temporary / ("velmora-" + std::to_string(::geteuid()))).string();
}

}  // namespace

void WriteCodeFile(IFileSystem& fileSystem, const std::string& fileName,
                   const kesh::fwk::IBinarizedBlock& block) {
  const std::string folder = PrivateTemporaryFolder();
  // With no folder the write is skipped, and the void return does not show it.
  if (folder.empty()) return;
  fileSystem.RewritePrivateFile(folder, fileName,
                                reinterpret_cast<const unsigned char*>(block.Bytes()),
                                static_cast<std::size_t>(block.Length()));
}

}  // namespace compiler
}  // namespace ondrel
