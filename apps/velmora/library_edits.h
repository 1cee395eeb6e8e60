#pragma once

// Which items one reload of a library file touched, found by comparing the
// library's snapshots before and after it: a snapshot shares the items an
// edit left alone, so an item whose record is another object was edited.
// Pure functions.

#include <string>
#include <vector>

#include "datamodel/library_snapshot.h"

namespace velmora {

struct SItemEdit {
  std::string m_uid;
  std::string m_name;         // its name after the edit (before, when removed)
  const char* m_change = "";  // "edited", "added" or "removed"
};

// The items that differ between the two states, by uid.
std::vector<SItemEdit> EditedItems(const ondrel::datamodel::LibrarySnapshot& before,
                                   const ondrel::datamodel::LibrarySnapshot& after);

// "Offset edited, Scale removed", at most `shown` of them, then "and N more";
// names escaped for the terminal.
std::string EditsText(const std::vector<SItemEdit>& edits, std::size_t shown = 10);

}  // namespace velmora
