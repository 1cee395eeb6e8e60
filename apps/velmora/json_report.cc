/*
 * Builds the JSON values for items, summaries, cache state and errors, and turns documents into
 * text. The builders leave out the schema version, which Dump adds for both PrintJson and
 * JsonLine. Optional keys such as the stamp or a warning are absent rather than null, so a reader
 * must test for them.
 */
#include "velmora/json_report.h"

#include <cstring>
#include <iostream>

#include "host/yr_smart_pointer.h"
#include "velmora/message_text.h"
#include "velmora/miss_reason_text.h"

namespace velmora {

nlohmann::json ItemJson(const SItemState& item) {
  nlohmann::json messages = nlohmann::json::array();
  for (const SMessage& message : MessagesOf(item)) {
    messages.push_back({{"level", message.m_level}, {"text", message.m_text}});
  }
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  if (item.m_handle != nullptr) item.m_handle->GetCurrentBinarization(binarization);
  // A missing handle counts as failed, which also keeps the status lookup below from dereferencing
  // null; a recorded failure overrides the handle's own status.
  const bool failed = item.m_handle == nullptr || item.m_failure != nullptr;
  nlohmann::json json = {
      {"name", item.m_item.m_name},
      {"id", item.m_item.m_uid},
      {"type", item.m_item.m_id.GetType()},
      {"status",
       failed ? StatusKey(kesh::fwk::eFailed) : StatusKey(item.m_handle->GetBinarizationStatus())},
      {"origin", OriginKey(item.m_origin)},
      {"up_to_date", item.IsUpToDate()},
      {"messages", messages},
      {"compile_seconds", item.m_compileSeconds},
  };
  if (binarization) {
    json["stamp"] = StampText(binarization->GetBinarizationStamp());
  }
  if (item.m_origin == EOrigin::eCompilation)
    json["miss_reason"] = MissReasonJson(item.m_missReason);
  return json;
}

nlohmann::json SummaryJson(const SSummary& s) {
  return {{"total", s.m_total},     {"compiled", s.m_compiled},       {"from_cache", s.m_fromCache},
          {"shared", s.m_shared},   {"failed", s.m_failed},           {"left", s.Left()},
          {"seconds", s.m_seconds}, {"failed_items", s.m_failedNames}};
}

nlohmann::json CacheJson(const SCacheState& cache) {
  nlohmann::json json = {{"folder", cache.m_folder},
                         {"writable", cache.m_writable},
                         {"failed_saves", cache.m_failedSaves}};
  if (!cache.m_warning.empty()) json["warning"] = cache.m_warning;
  json["read_folders"] = cache.m_readFolders;
  if (!cache.m_readWarnings.empty()) json["read_warnings"] = cache.m_readWarnings;
  if (cache.m_failedSaves != 0) json["save_error"] = std::strerror(cache.m_saveError);
  return json;
}

namespace {

// Texts from a damaged cache file need not be UTF-8: such bytes show as
// U+FFFD rather than failing the whole document.
std::string Dump(nlohmann::json& document, int indent) {
  // A document that is not an object goes out without the version, since an array takes no string
  // key.
  if (document.is_object()) document["schema_version"] = kJsonSchemaVersion;
  return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void PrintJson(nlohmann::json document) { std::cout << Dump(document, 2) << std::endl; }

// Indent -1 gives the compact form, and line breaks inside strings are escaped, so the result
// stays on one line.
std::string JsonLine(nlohmann::json object) { return Dump(object, -1); }

nlohmann::json ErrorJson(const char* kind, const std::string& message, int exitStatus) {
  // A brace list made only of pairs that start with a string becomes an object, so "error" holds
  // an object, not an array.
  return {{"error", {{"kind", kind}, {"message", message}}}, {"exit_status", exitStatus}};
}

}  // namespace velmora
