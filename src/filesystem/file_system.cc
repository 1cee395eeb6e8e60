/*
 * Composes create, append and publish into one whole-file replacement, stopping at the first
 * error.
 */
#include "filesystem/file_system.h"

#include <utility>

namespace ondrel {
namespace compiler {

EFileError ReplaceFile(IFileSystem& fileSystem, const std::string& folder, const std::string& name,
                       const std::vector<unsigned char>& bytes) {
  std::unique_ptr<IUnnamedFile> file;
  EFileError error = fileSystem.CreateUnnamedFile(folder, name, file);
  if (error == EFileError::eNone) error = file->Append(bytes.data(), bytes.size());
  // Returning here destroys the unpublished file, so the old content under the name stays
  // untouched.
  if (error != EFileError::eNone) return error;
  return fileSystem.Publish(std::move(file), true);
}

}  // namespace compiler
}  // namespace ondrel
