#pragma once

// The file operations of the library file (datamodel/library_file.h).
// Errors are LibraryFileErrors that name the file. Any thread.

#include <string>

#include "datamodel/datamodel_export.h"

namespace ondrel {
namespace datamodel {
namespace LibraryFile {

// The whole text of the file as one state of it: a read that overlaps a
// rewrite (another program saving the library) is tried again, and refused
// when the file keeps changing, rather than parsed as a mix of two versions.
// Only a regular file is read: the file is opened without blocking, so that
// a FIFO or a device given as the library is refused instead of waited on.
VELMORA_DATAMODEL_API std::string ReadWholeFile(const std::string& path);
// Writes `text` to a private file beside `path`, then puts it in the
// place of `path`: the file is replaced as a whole or not at all.
void ReplaceWholeFile(const std::string& path, const std::string& text);

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
