#include "velmora/json_report.h"

#include <iostream>

#include "host/yr_smart_pointer.h"
#include "velmora/message_text.h"
#include "velmora/miss_reason_text.h"

namespace velmora {

nlohmann::json ItemJson(const SItemState& item) {
  nlohmann::json messages = nlohmann::json::array();
  for (const SMessage& message : MessagesOf(*item.m_handle)) {
    messages.push_back({{"level", message.m_level}, {"text", message.m_text}});
  }
  YRSmartPointer<kesh::fwk::IBinarization> binarization;
  item.m_handle->GetCurrentBinarization(binarization);
  nlohmann::json json = {
      {"name", item.m_item.m_name},
      {"id", item.m_item.m_uid},
      {"status", StatusText(item.m_handle->GetBinarizationStatus())},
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
  return {{"total", s.m_total},    {"compiled", s.m_compiled}, {"from_cache", s.m_fromCache},
          {"shared", s.m_shared},  {"failed", s.m_failed},     {"left", s.Left()},
          {"seconds", s.m_seconds}};
}

nlohmann::json CacheJson(const SCacheState& cache) {
  nlohmann::json json = {{"folder", cache.m_folder}, {"writable", cache.m_writable}};
  if (!cache.m_warning.empty()) json["warning"] = cache.m_warning;
  return json;
}

void PrintJson(const nlohmann::json& document) { std::cout << document.dump(2) << std::endl; }

}  // namespace velmora
