#pragma once

// Loading the item library a command works on, and choosing its compounds
// by the names or ids the user gave. Problems become CInputError (exit
// status 2) with the place named. Main (editing) thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/item_id.h"
#include "datamodel/master_library.h"

namespace velmora {

struct SCompoundChoice {
  ondrel::datamodel::ItemID m_id;
  std::string m_uid;
  std::string m_name;
};

// The library of the file; throws CInputError with the loader's message.
std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> LoadLibraryFile(const std::string& path);

// Whether the plug-in (with its modules) binarizes an item that is not a
// compound.
using ItemServed = std::function<bool(const ondrel::datamodel::ItemID&)>;

// Every compound and every other item that `served` accepts (in id order)
// when `wanted` is empty, else the named ones, each found by id or else by
// name, in the order given, without repeats. Throws CInputError for an
// unknown item or one that is neither a compound nor served.
std::vector<SCompoundChoice> ChooseItems(const ondrel::datamodel::CMasterItemLibrary& library,
                                         const std::vector<std::string>& wanted,
                                         const ItemServed& served);
// ChooseItems of compounds alone.
std::vector<SCompoundChoice> ChooseCompounds(const ondrel::datamodel::CMasterItemLibrary& library,
                                             const std::vector<std::string>& wanted);

}  // namespace velmora
