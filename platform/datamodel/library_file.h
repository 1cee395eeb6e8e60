#pragma once

// The library file: one item library as JSON (docs/library-format.md).
// Loading checks structure only (types, required fields, unique item ids,
// unique node ids); what the graphs mean is the compiler's business. A bad
// file gives a LibraryFileError that names the file, the item and the field,
// and changes nothing. Editing thread of the library.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "datamodel/datamodel_export.h"
#include "datamodel/graph.h"
#include "datamodel/master_library.h"

namespace ondrel {
namespace datamodel {

class VELMORA_DATAMODEL_API LibraryFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SLibraryContent {
  std::string m_libraryId;
  std::vector<ItemData> m_items;  // in file order
};

namespace LibraryFile {

// Parses file text; fileName only names the place in errors. A text that is
// right in every respect is parsed whole at once by a fast parser, whose
// parse of the whole text is held while the items are made; any other is
// read by a careful parser that converts each item as soon as it has read
// it, so that the JSON of the whole file is never held at once.
VELMORA_DATAMODEL_API SLibraryContent Parse(const std::string& text, const std::string& fileName);
VELMORA_DATAMODEL_API std::string Format(const SLibraryContent& content);
// Reads and parses the file at path. Only a regular file is read (a link to
// one is followed); a FIFO, a device or a folder is refused at once.
VELMORA_DATAMODEL_API SLibraryContent Read(const std::string& path);

// A new master library with the file's items (published as one batch).
VELMORA_DATAMODEL_API std::shared_ptr<CMasterItemLibrary> Load(const std::string& path);
// Applies the difference between the file and the library as one batch:
// only items that differ are edited (added, removed, renamed, retagged,
// given a new value or graph), so only their listeners hear. The file must
// name the same library. Returns the number of edits (0: no batch at all).
VELMORA_DATAMODEL_API std::size_t Reload(const std::string& path, CMasterItemLibrary& library);
// Writes the library's current state (after OnPreCommit, which may veto;
// then OnPostCommit). The file is replaced as a whole or not at all.
VELMORA_DATAMODEL_API void Save(CMasterItemLibrary& library, const std::string& path);

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
