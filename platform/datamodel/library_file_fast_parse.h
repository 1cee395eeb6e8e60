#pragma once

// The fast way through a library file: simdjson's parser, for a text that
// is right in every respect (valid JSON; only the fields the format knows,
// each once; every value of its type and in its range; ids unique). It gives
// no answer for any other text, which the careful parser then reads to name
// the problem (datamodel/library_file_parse.cc). For every text it answers,
// the content is what the careful parser reads. Any thread.

#include <optional>
#include <string>

#include "datamodel/datamodel_export.h"
#include "datamodel/library_file.h"

namespace ondrel {
namespace datamodel {

// Room after a text's end that the parser may read (and never changes):
// a text whose string has that much spare capacity is parsed in place.
constexpr std::size_t kLibraryTextPadding = 64;

// The content of a text that is right in every respect; none for any other.
VELMORA_DATAMODEL_API std::optional<SLibraryContent> ParseWellFormedLibrary(
    const std::string& text);

}  // namespace datamodel
}  // namespace ondrel
