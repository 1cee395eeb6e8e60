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
// The version of the documents' layout, in each document as
// "schema_version"; it grows when a field changes its meaning or goes.
constexpr int kJsonSchemaVersion = 1;

// Prints the document, with its schema_version, and a newline on stdout.
void PrintJson(nlohmann::json document);
// The object, with its schema_version, as one line without its newline (a
// stream of events, one per line).
std::string JsonLine(nlohmann::json object);
// The document of an error that ends the command: {"error": {"kind",
// "message"}, "exit_status"}; kind is "usage", "input", "failed",
// "interrupted", "out_of_memory" or "unexpected".
nlohmann::json ErrorJson(const char* kind, const std::string& message, int exitStatus);

}  // namespace velmora
