/*
 * Compares two library snapshots item by item and words the differences as a short, capped text.
 */
#include "velmora/library_edits.h"

#include "velmora/terminal_text.h"

namespace velmora {

std::vector<SItemEdit> EditedItems(const ondrel::datamodel::LibrarySnapshot& before,
                                   const ondrel::datamodel::LibrarySnapshot& after) {
  std::vector<SItemEdit> edits;
  auto old = before.begin();
  auto now = after.begin();
  // Both maps are ordered by uid: one merge pass.
  while (old != before.end() || now != after.end()) {
    // The smaller uid goes first, and a side that has run out counts as greatest: a, b before and
    // b, c after give a removed, b compared, c added.
    if (now == after.end() || (old != before.end() && old->first < now->first)) {
      edits.push_back({old->first, old->second->m_name, "removed"});
      ++old;
    } else if (old == before.end() || now->first < old->first) {
      edits.push_back({now->first, now->second->m_name, "added"});
      ++now;
    } else {
      if (old->second != now->second) edits.push_back({now->first, now->second->m_name, "edited"});
      ++old;
      ++now;
    }
  }
  return edits;
}

std::string EditsText(const std::vector<SItemEdit>& edits, std::size_t shown) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < edits.size() && i < shown; ++i) {
    const std::string& name = edits[i].m_name.empty() ? edits[i].m_uid : edits[i].m_name;
    parts.push_back(TerminalText(name) + " " + edits[i].m_change);
  }
  // With 12 edits and 10 shown, two empty strings bring the list to 12, so JoinCapped gets the
  // full count.
  parts.resize(edits.size());  // the rest only counted
  return JoinCapped(parts, shown);
}

}  // namespace velmora
