/*
 * Brings a loaded library to the content of its file by making only the edits that differ. Reload
 * reads the file, checks that it names the same library, matches items by uid in DifferenceOf, and
 * hands the result to Apply, which makes the edits between BeginChanges and EndChanges. The
 * library is not changed before Apply, so a failure in the earlier steps leaves it as it was.
 */
#include <map>
#include <string>
#include <vector>

#include "datamodel/library_file.h"

namespace ondrel {
namespace datamodel {

namespace {

bool SameContent(const ItemData& a, const ItemData& b) {
  // The kind is compared first, as it decides which member holds the content. Names and tags are
  // left out because they have edits of their own.
  return a.m_kind == b.m_kind &&
         (a.m_kind == ItemKind::kValue ? a.m_value == b.m_value : a.m_graph == b.m_graph);
}

// The edits that bring a library to a file's content. The items named are
// those of the content, which outlives the difference.
struct SLibraryDifference {
  // Uids rather than pointers, as an item to remove may not be in the content at all.
  std::vector<std::string> m_removals;
  std::vector<const ItemData*> m_additions, m_contents, m_renames, m_retags;

  std::size_t Count() const {
    // Counts edits, not items: an item both renamed and retagged counts twice, and so does one
    // whose kind changed.
    return m_removals.size() + m_additions.size() + m_contents.size() + m_renames.size() +
           m_retags.size();
  }
};

void CheckSameLibrary(const std::string& path, const SLibraryContent& content,
                      const CMasterItemLibrary& library) {
  // Without this check, the file of another library would have this one's items removed as no
  // longer wanted.
  if (content.m_libraryId != library.GetLibraryId()) {
    throw LibraryFileError(path + ": field 'library': names \"" + content.m_libraryId +
                           "\", not the loaded library \"" + library.GetLibraryId() + "\"");
  }
}

// Every edit, worked out before any is made, so that nothing fails halfway.
// An item whose kind changed is removed and added again.
SLibraryDifference DifferenceOf(const SLibraryContent& content, const CMasterItemLibrary& library) {
  std::map<std::string, const ItemData*> wanted;
  for (const ItemData& item : content.m_items) wanted[item.m_uid] = &item;
  SLibraryDifference difference;
  for (const ItemID& id : library.GetItemIDs()) {
    const std::string& uid = ItemIDUnlock::GetItemIDUID(id);
    auto it = wanted.find(uid);
    const ItemData* current = library.FindCurrentItem(uid);
    if (it == wanted.end()) {
      difference.m_removals.push_back(uid);
    } else if (it->second->m_kind != current->m_kind) {
      difference.m_removals.push_back(uid);
      difference.m_additions.push_back(it->second);
    } else {
      if (!SameContent(*current, *it->second)) difference.m_contents.push_back(it->second);
      if (current->m_name != it->second->m_name) difference.m_renames.push_back(it->second);
      if (current->m_tags != it->second->m_tags) difference.m_retags.push_back(it->second);
    }
  }
  for (const ItemData& item : content.m_items) {
    // The library still holds its old items here, so one whose kind changed is found and not added
    // a second time.
    if (library.FindCurrentItem(item.m_uid) == nullptr) difference.m_additions.push_back(&item);
  }
  return difference;
}

// Makes the edits as one batch.
void Apply(const SLibraryDifference& difference, CMasterItemLibrary& library) {
  library.BeginChanges();
  // Removals come before additions: an item that turns from value to compound is in both lists
  // under one uid, and the old one has to go first.
  for (const std::string& uid : difference.m_removals) library.RemoveItem(uid);
  for (const ItemData* item : difference.m_additions) library.AddItem(*item);
  for (const ItemData* item : difference.m_contents) {
    if (item->m_kind == ItemKind::kValue) {
      library.SetValue(item->m_uid, item->m_value);
    } else {
      library.SetGraph(item->m_uid, item->m_graph);
    }
  }
  for (const ItemData* item : difference.m_renames) library.RenameItem(item->m_uid, item->m_name);
  for (const ItemData* item : difference.m_retags) library.SetTags(item->m_uid, item->m_tags);
  library.EndChanges();
}

}  // namespace

namespace LibraryFile {

std::size_t Reload(const std::string& path, CMasterItemLibrary& library) {
  const SLibraryContent content = Read(path);
  CheckSameLibrary(path, content, library);
  const SLibraryDifference difference = DifferenceOf(content, library);
  const std::size_t edits = difference.Count();
  // With no difference no batch is begun, and the result is 0.
  if (edits != 0) Apply(difference, library);
  return edits;
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
