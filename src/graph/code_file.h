#pragma once

// The raw compiled-code file that each successful compile leaves for tools
// that look at the code: named by the item's identifier text and ".bin",
// never read back by the plug-in. The files lie in the user's private
// folder under the temporary folder, "velmora-<effective uid>", which is
// made with mode 0700 when missing, so that no other user can plant, read
// or fill them. A folder of that name that is not private (another user's,
// another mode, a link or no folder at all) is refused and nothing is
// written; the compile is not affected. Any thread.

#include <string>

#include "filesystem/file_system.h"
#include "framework/binarization.h"

namespace ondrel {
namespace compiler {

// Writes block as the file fileName (a plain name, no folder) in the
// private folder, replacing whatever is under that name there; silently
// writes nothing when the folder is refused or a write fails.
void WriteCodeFile(IFileSystem& fileSystem, const std::string& fileName,
                   const kesh::fwk::IBinarizedBlock& block);

}  // namespace compiler
}  // namespace ondrel
