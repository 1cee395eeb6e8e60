#include <map>
#include <string>
#include <vector>

#include "datamodel/library_file.h"

namespace ondrel {
namespace datamodel {

namespace {

bool SameContent(const ItemData& a, const ItemData& b) {
  return a.m_kind == b.m_kind &&
         (a.m_kind == ItemKind::kValue ? a.m_value == b.m_value : a.m_graph == b.m_graph);
}

}  // namespace

namespace LibraryFile {

std::size_t Reload(const std::string& path, CMasterItemLibrary& library) {
  const SLibraryContent content = Read(path);
  if (content.m_libraryId != library.GetLibraryId()) {
    throw LibraryFileError(path + ": field 'library': names \"" + content.m_libraryId +
                           "\", not the loaded library \"" + library.GetLibraryId() + "\"");
  }
  std::map<std::string, const ItemData*> wanted;
  for (const ItemData& item : content.m_items) wanted[item.m_uid] = &item;

  // Work out every edit before making any, so that nothing fails halfway.
  std::vector<std::string> removals;
  std::vector<const ItemData*> additions, contents, renames, retags;
  for (const ItemID& id : library.GetItemIDs()) {
    const std::string& uid = ItemIDUnlock::GetItemIDUID(id);
    auto it = wanted.find(uid);
    const ItemData* current = library.FindCurrentItem(uid);
    if (it == wanted.end()) {
      removals.push_back(uid);
    } else if (it->second->m_kind != current->m_kind) {
      removals.push_back(uid);
      additions.push_back(it->second);
    } else {
      if (!SameContent(*current, *it->second)) contents.push_back(it->second);
      if (current->m_name != it->second->m_name) renames.push_back(it->second);
      if (current->m_tags != it->second->m_tags) retags.push_back(it->second);
    }
  }
  for (const ItemData& item : content.m_items) {
    if (library.FindCurrentItem(item.m_uid) == nullptr) additions.push_back(&item);
  }
  const std::size_t edits =
      removals.size() + additions.size() + contents.size() + renames.size() + retags.size();
  if (edits == 0) return 0;

  library.BeginChanges();
  for (const std::string& uid : removals) library.RemoveItem(uid);
  for (const ItemData* item : additions) library.AddItem(*item);
  for (const ItemData* item : contents) {
    if (item->m_kind == ItemKind::kValue) {
      library.SetValue(item->m_uid, item->m_value);
    } else {
      library.SetGraph(item->m_uid, item->m_graph);
    }
  }
  for (const ItemData* item : renames) library.RenameItem(item->m_uid, item->m_name);
  for (const ItemData* item : retags) library.SetTags(item->m_uid, item->m_tags);
  library.EndChanges();
  return edits;
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
