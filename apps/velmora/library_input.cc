/*
 * Loads a library file and picks the items a command will work on, as records of id, uid and name.
 * ChooseItems does the picking, with a caller's predicate for items that are not compounds;
 * ChooseCompounds passes one that refuses them all. An unsuitable item is skipped when nothing was
 * named, but is an error when the user named it.
 */
#include "velmora/library_input.h"

#include <set>

#include "datamodel/library_file.h"
#include "velmora/command_error.h"

namespace velmora {

using ondrel::datamodel::ItemData;
using ondrel::datamodel::ItemKind;

namespace {

SCompoundChoice ChoiceOf(const ItemData& item) {
  return SCompoundChoice{ondrel::datamodel::ItemID::Of(item), item.m_uid, item.m_name};
}

}  // namespace

std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> LoadLibraryFile(const std::string& path) {
  try {
    return ondrel::datamodel::LibraryFile::Load(path);
  } catch (const ondrel::datamodel::LibraryFileError& error) {
    throw CInputError(error.what());
  }
}

std::vector<SCompoundChoice> ChooseItems(const ondrel::datamodel::CMasterItemLibrary& library,
                                         const std::vector<std::string>& wanted,
                                         const ItemServed& served) {
  // Compounds pass without a call to served, which must hold a function for the other items.
  const auto chosenKind = [&](const ItemData& item) {
    return item.m_kind == ItemKind::kCompound || served(ondrel::datamodel::ItemID::Of(item));
  };
  std::vector<SCompoundChoice> chosen;
  if (wanted.empty()) {
    for (const auto& id : library.GetItemIDs()) {
      const ItemData* item =
          library.FindCurrentItem(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(id));
      if (item != nullptr && chosenKind(*item)) chosen.push_back(ChoiceOf(*item));
    }
    return chosen;
  }
  std::set<std::string> seen;
  for (const std::string& text : wanted) {
    const ItemData* item = library.FindCurrentItem(text);
    // An id match wins over another item whose name is the same text.
    if (item == nullptr) item = library.FindItemByName(text);
    if (item == nullptr) {
      throw CInputError("no item \"" + text + "\" in library " + library.GetLibraryId());
    }
    if (!chosenKind(*item)) {
      throw CInputError("item \"" + text + "\" is a value item, not a compound");
    }
    // Repeats are found by uid, so an item given by id and again by name is listed once, at its
    // first place.
    if (seen.insert(item->m_uid).second) chosen.push_back(ChoiceOf(*item));
  }
  return chosen;
}

std::vector<SCompoundChoice> ChooseCompounds(const ondrel::datamodel::CMasterItemLibrary& library,
                                             const std::vector<std::string>& wanted) {
  return ChooseItems(library, wanted, [](const ondrel::datamodel::ItemID&) { return false; });
}

}  // namespace velmora
