/*
 * Turns framework values into the words and records that the command prints. Status words come
 * from one table, origins and levels from switches, each with a fallback for values that match
 * nothing. The MessagesOf overloads build on one another: an item asks its handle, the handle its
 * current binarization, and the result is a list of copied texts. WithItemNames and StampText only
 * transform their input.
 */
#include "velmora/message_text.h"

#include <algorithm>
#include <cstring>

#include "host/yr_smart_pointer.h"

namespace velmora {

namespace {

// Each status in words and in its JSON form.
struct SStatusWords {
  kesh::fwk::EBinarizationStatus m_status;
  const char* m_text;
  const char* m_key;
};
constexpr SStatusWords kStatusWords[] = {
    {kesh::fwk::eOutOfDate, "out of date", "out_of_date"},
    {kesh::fwk::eFailed, "failed", "failed"},
    {kesh::fwk::eAborted, "aborted", "aborted"},
    {kesh::fwk::eQueued, "queued", "queued"},
    {kesh::fwk::eCompiling, "compiling", "compiling"},
    {kesh::fwk::eUpToDate, "up to date", "up_to_date"},
};
// Returned for a status that the table lacks; callers read only its two texts, so the status in it
// has no effect.
constexpr SStatusWords kUnknownStatus = {kesh::fwk::eOutOfDate, "unknown", "unknown"};

const SStatusWords& WordsOf(kesh::fwk::EBinarizationStatus status) {
  for (const SStatusWords& words : kStatusWords) {
    if (words.m_status == status) return words;
  }
  return kUnknownStatus;
}

}  // namespace

const char* StatusText(kesh::fwk::EBinarizationStatus status) { return WordsOf(status).m_text; }

const char* StatusKey(kesh::fwk::EBinarizationStatus status) { return WordsOf(status).m_key; }

const char* OriginText(EOrigin origin) {
  switch (origin) {
    case EOrigin::eCompilation:
      return "compiled";
    case EOrigin::eCache:
      return "from cache";
    case EOrigin::eOtherHandle:
      return "shared";
    case EOrigin::eNone:
      break;
  }
  return "";
}

const char* OriginKey(EOrigin origin) {
  switch (origin) {
    case EOrigin::eCompilation:
      return "compilation";
    case EOrigin::eCache:
      return "cache";
    case EOrigin::eOtherHandle:
      return "handle";
    case EOrigin::eNone:
      break;
  }
  return "none";
}

const char* LevelText(kesh::fwk::IBinarizationMessages::ELevel level) {
  switch (level) {
    case kesh::fwk::IBinarizationMessages::kError:
      return "error";
    case kesh::fwk::IBinarizationMessages::kLevel1:
      return "warning";
    case kesh::fwk::IBinarizationMessages::kLevel2:
      return "note";
    case kesh::fwk::IBinarizationMessages::kLevel3:
      return "detail";
  }
  return "unknown";
}

std::vector<SMessage> MessagesOf(const kesh::fwk::IBinarization& binarization) {
  std::vector<SMessage> messages;
  // GetLevel is not const in the interface; the list itself is only read.
  auto* list = const_cast<kesh::fwk::IBinarizationMessages*>(binarization.GetMessages());
  // A binarization without a message list counts as one without messages.
  if (list == nullptr) return messages;
  for (std::uint64_t i = 0; i < list->NbMessages(); ++i) {
    const char* text = list->GetMessage(i);
    // A null text becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    messages.push_back(SMessage{LevelText(list->GetLevel(i)), text != nullptr ? text : ""});
  }
  return messages;
}

std::vector<SMessage> MessagesOf(const kesh::fwk::IBinarizationHandle& handle) {
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  // The pointer is dereferenced only once the handle has reported that it holds a binarization.
  if (!handle.GetCurrentBinarization(binarization)) return {};
  return MessagesOf(*binarization);
}

std::vector<SMessage> MessagesOf(const SItemState& item) {
  std::vector<SMessage> messages;
  if (item.m_handle != nullptr) messages = MessagesOf(*item.m_handle);
  // The failure is added after the handle's messages, so an item that has both shows both.
  if (item.m_failure != nullptr) messages.push_back(SMessage{"error", item.m_failure});
  return messages;
}

std::string WithItemNames(const std::string& text,
                          const ondrel::datamodel::CMasterItemLibrary& library) {
  static const std::string kDelimiters = " \t\n'\"(),";
  static const std::string kNode = "node '";
  std::string named;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(kDelimiters, at);
    // Delimiters are copied unchanged, so spacing and quotes survive. When no word follows, npos
    // as the count copies the rest of the text and the loop ends.
    named.append(text, at, start == std::string::npos ? std::string::npos : start - at);
    if (start == std::string::npos) break;
    // Without a closing delimiter the search gives npos, the largest value, so min cuts the word
    // off at the end of the text.
    const std::size_t end = std::min(text.find_first_of(kDelimiters, start), text.size());
    const std::string word = text.substr(start, end - start);
    // A word is a node id when "node '" stands directly before it. In "compound 'U1' node 'q'" the
    // q starts at 20 and the 6 characters from 14 match, so q stays as it is even if an item has
    // that uid. The size check comes first because the unsigned subtraction would wrap for a word
    // near the start.
    const bool nodeId =
        start >= kNode.size() && text.compare(start - kNode.size(), kNode.size(), kNode) == 0;
    const ondrel::datamodel::ItemData* item = nodeId ? nullptr : library.FindCurrentItem(word);
    named += item != nullptr && !item->m_name.empty() ? item->m_name : word;
    at = end;
  }
  return named;
}

std::string StampText(const kesh::fwk::CBinarizationStamp& stamp) {
  static const char kHex[] = "0123456789ABCDEF";
  unsigned char bytes[sizeof stamp.m_words];
  // Copying the raw bytes keeps their order in memory, so the text depends on the machine's byte
  // order within each word.
  std::memcpy(bytes, stamp.m_words, sizeof bytes);
  std::string text;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 split the 32 digits into groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // The high half of the byte comes first: 0x3F gives "3", then "F".
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace velmora
