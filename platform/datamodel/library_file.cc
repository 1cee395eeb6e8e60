#include "datamodel/library_file.h"

#include "datamodel/library_file_io.h"

namespace ondrel {
namespace datamodel {

namespace LibraryFile {

SLibraryContent Read(const std::string& path) {
  return Parse(ReadWholeFile(path), path);  // the text is gone when this returns
}

std::shared_ptr<CMasterItemLibrary> Load(const std::string& path) {
  SLibraryContent content = Read(path);
  std::shared_ptr<CMasterItemLibrary> library = CMasterItemLibrary::Create(content.m_libraryId);
  library->BeginChanges();
  // The library keeps the parsed items themselves: the file's items are
  // never held twice, nor copied.
  library->AddItems(std::move(content.m_items));
  library->EndChanges();
  return library;
}

void Save(CMasterItemLibrary& library, const std::string& path) {
  if (!library.NotifyPreCommit())
    throw LibraryFileError(path + ": saving was vetoed by a listener");
  SLibraryContent content;
  content.m_libraryId = library.GetLibraryId();
  for (const ItemID& id : library.GetItemIDs()) {
    content.m_items.push_back(*library.FindCurrentItem(ItemIDUnlock::GetItemIDUID(id)));
  }
  ReplaceWholeFile(path, Format(content));
  library.NotifyPostCommit();
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
