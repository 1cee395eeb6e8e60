#pragma once

// The JSON forms the commands print with --json (nlohmann-json), one
// document on standard output.

#include <nlohmann/json.hpp>

#include "velmora/binarization_session.h"
#include "velmora/cache_root.h"
#include "velmora/progress_printer.h"

namespace velmora {

nlohmann::json ItemJson(const SItemState& item);
nlohmann::json SummaryJson(const SSummary& summary);
nlohmann::json CacheJson(const SCacheState& cache);
// Prints the document and a newline on stdout.
void PrintJson(const nlohmann::json& document);

}  // namespace velmora
