#pragma once

// The words the command prints for statuses, origins and message levels,
// and the messages of a binarization as plain records. Pure functions.

#include <string>
#include <vector>

#include "framework/binarization.h"
#include "framework/binarization_records.h"
#include "velmora/binarization_session.h"

namespace velmora {

struct SMessage {
  std::string m_level;  // "error", "warning", "note", "detail"
  std::string m_text;
};

const char* StatusText(kesh::fwk::EBinarizationStatus status);
// The JSON form of the status: "out_of_date", "failed", "aborted", "queued",
// "compiling", "up_to_date".
const char* StatusKey(kesh::fwk::EBinarizationStatus status);
// "compiled", "from cache", "shared" (from another handle), "" for none.
const char* OriginText(EOrigin origin);
// The JSON form of the origin: "compilation", "cache", "handle", "none".
const char* OriginKey(EOrigin origin);
const char* LevelText(kesh::fwk::IBinarizationMessages::ELevel level);

std::vector<SMessage> MessagesOf(const kesh::fwk::IBinarization& binarization);
// The messages of the binarization the handle holds (none when it holds none).
std::vector<SMessage> MessagesOf(const kesh::fwk::IBinarizationHandle& handle);
// The messages of the item: its handle's, then why it could not be asked
// for, as an error.
std::vector<SMessage> MessagesOf(const SItemState& item);

// The text with the items of the library it names by uid named by their
// names instead (an item without a name keeps its uid), for text output:
// every word (between spaces, quotes, brackets and commas) that is the uid
// of an item, but a node's id ("node 'ID'").
std::string WithItemNames(const std::string& text,
                          const ondrel::datamodel::CMasterItemLibrary& library);

// The stamp's 16 bytes in memory order, in the 36-character identifier form
// that cache file names end with (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX).
std::string StampText(const kesh::fwk::CBinarizationStamp& stamp);

}  // namespace velmora
