/*
 * Holds the table of settings and the checks its rows point to. A check returns an empty string
 * for a text it accepts and otherwise the reason for refusing it, without the setting's name,
 * which the caller puts in front. CSettingSources runs the checks on environment values, and
 * SettingValidator wraps the same functions for command-line options, so both accept the same
 * texts. Rows are found by key with a linear scan.
 */
#include "velmora/setting_table.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <climits>
#include <thread>

#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/platform_names.h"
#include "velmora/size_text.h"

namespace velmora {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Digits only, within [low, high].
std::string CheckWholeNumber(const std::string& text, unsigned long low, unsigned long high,
                             const std::string& range) {
  // Ten digits are enough for UINT_MAX (4294967295) and keep std::stoull far from overflow, so it
  // cannot throw here. Signs, blanks and points fail the digit test; leading zeros count towards
  // the length.
  const bool digits =
      !text.empty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), [](char c) {
        // The cast is needed because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        return std::isdigit(static_cast<unsigned char>(c));
      });
  if (digits) {
    const unsigned long long value = std::stoull(text);
    if (value >= low && value <= high) return std::string();
  }
  return Quoted(text) + " is not allowed: " + range;
}

// "1" and "1024" pass; "0" and "1025" are refused.
std::string CheckThreads(const std::string& text) {
  return CheckWholeNumber(
      text, 1, kMaxThreads,
      "the number of worker threads is a whole number from 1 to " + std::to_string(kMaxThreads));
}

std::string CheckPriority(const std::string& text) {
  return CheckWholeNumber(text, 0, UINT_MAX, "the priority is a whole number, 0 or more");
}

// Zero is refused here but allowed by CheckClaimLife, where it has a meaning of its own. The upper
// bound is the largest unsigned int in both.
std::string CheckTimeout(const std::string& text) {
  return CheckWholeNumber(text, 1, UINT_MAX, "a time in milliseconds, 1 or more");
}

std::string CheckClaimLife(const std::string& text) {
  return CheckWholeNumber(text, 0, UINT_MAX, "a time in milliseconds, 0 (no claims) or more");
}

std::string CheckText(const std::string& text) {
  return text.empty() ? std::string("an empty text is not allowed") : std::string();
}

// The true spellings live in FlagIsSet alone, the false ones here. A text that passes and is not
// set is therefore one of the four false spellings. Case matters: "True" is refused.
std::string CheckFlag(const std::string& text) {
  if (FlagIsSet(text) || text == "false" || text == "0" || text == "no" || text == "off") {
    return std::string();
  }
  return Quoted(text) + " is not allowed: true or false (or 1 or 0)";
}

// Parses only to see whether it throws; the number is dropped. The exception's text is replaced
// because it would carry the placeholder name "size".
std::string CheckSize(const std::string& text) {
  try {
    ParseByteSize(text, "size");
    return std::string();
  } catch (const CInputError&) {
    return Quoted(text) + " is not a size (bytes, or a number with K, M, G or T)";
  }
}

// Turns a parser that throws into a check: the message of its CInputError becomes the reason.
// Other exception types pass through to the caller.
template <class Parse>
std::string CheckName(const std::string& text, Parse parse) {
  try {
    parse(text);
    return std::string();
  } catch (const CInputError& error) {
    return error.what();
  }
}

std::string CheckPlatform(const std::string& text) { return CheckName(text, ParsePlatformName); }
std::string CheckLanguage(const std::string& text) { return CheckName(text, ParseLanguageName); }

std::string CheckLogLevel(const std::string& text) {
  if (text == "error" || text == "warn" || text == "info" || text == "debug") return std::string();
  return Quoted(text) + " is not allowed: error, warn, info or debug";
}

const std::vector<SSettingRow> kRows = {
    {"plugin", "VELMORA_PLUGIN", ESettingKind::eText, "the plug-in library to load",
     [] { return std::string(VELMORA_DEFAULT_PLUGIN_PATH); }, CheckText},
    {"threads", "VELMORA_THREADS", ESettingKind::eNumber, "worker threads of the pool",
     [] { return std::to_string(SHostSettings().ResolveThreadCount()); }, CheckThreads},
    {"no-messages", "VELMORA_NO_MESSAGES", ESettingKind::eFlag,
     "compiles record no messages (VELMORA_ENABLE_GRAPH_EDITING stays unset)",
     [] { return std::string("false"); }, CheckFlag},
    {"cache-root", "VELMORA_CACHE_ROOT", ESettingKind::eText,
     "cache root; files go to ROOT/Velmora/binary", SCacheSettings::DefaultRoot, CheckText},
    {"read-cache", "VELMORA_READ_CACHE", ESettingKind::eTextList,
     "further folders of cache files, only read, in order", [] { return std::string(); },
     CheckText},
    {"no-cache", "VELMORA_NO_CACHE", ESettingKind::eFlag, "neither read nor write the cache",
     [] { return std::string("false"); }, CheckFlag},
    {"max-size", "VELMORA_CACHE_MAX_SIZE", ESettingKind::eText,
     "size limit of the cache folder (0: none)", [] { return std::string("5G"); }, CheckSize},
    {"platform", "VELMORA_PLATFORM", ESettingKind::eText, "target platform",
     [] { return std::string("Linux64"); }, CheckPlatform},
    {"language", "VELMORA_LANGUAGE", ESettingKind::eText, "target language",
     [] { return std::string("vm"); }, CheckLanguage},
    {"pdb", "VELMORA_PDB", ESettingKind::eFlag, "also make the program database",
     [] { return std::string("false"); }, CheckFlag},
    {"priority", "VELMORA_PRIORITY", ESettingKind::eNumber, "priority of the compile tasks",
     [] { return std::string("0"); }, CheckPriority},
    {"module", "VELMORA_MODULE", ESettingKind::eTextList,
     "modules built against the SDK, loaded after the plug-in in order",
     [] { return std::string(); }, CheckText},
    {"remote", "VELMORA_REMOTE", ESettingKind::eTextList,
     "Redis servers of the team cache: redis://host[:port][/db] or unix:///path",
     [] { return std::string(); }, CheckText, " ,\t\n"},
    {"remote-read-only", "VELMORA_REMOTE_READ_ONLY", ESettingKind::eFlag,
     "only read the team cache, never upload to it", [] { return std::string("false"); },
     CheckFlag},
    {"remote-password-file", "VELMORA_REMOTE_PASSWORD_FILE", ESettingKind::eText,
     "a file whose first line is the servers' password (else $VELMORA_REMOTE_PASSWORD)",
     [] { return std::string(); }, CheckText},
    {"remote-connect-timeout", "VELMORA_REMOTE_CONNECT_TIMEOUT", ESettingKind::eNumber,
     "milliseconds to wait for a connection to a server", [] { return std::string("200"); },
     CheckTimeout},
    {"remote-timeout", "VELMORA_REMOTE_TIMEOUT", ESettingKind::eNumber,
     "milliseconds to wait for each command to a server", [] { return std::string("2000"); },
     CheckTimeout},
    {"remote-claim-life", "VELMORA_REMOTE_CLAIM_LIFE", ESettingKind::eNumber,
     "milliseconds a claim against duplicate compiles lives unless renewed (0: no claims)",
     [] { return std::string("30000"); }, CheckClaimLife},
    {"remote-max-upload", "VELMORA_REMOTE_MAX_UPLOAD", ESettingKind::eText,
     "larger cache files are not uploaded", [] { return std::string("64M"); }, CheckSize},
    {"log", "VELMORA_LOG", ESettingKind::eText,
     "how much the command says on stderr: error, warn, info or debug",
     [] { return std::string("warn"); }, CheckLogLevel},
};

}  // namespace

// Anything but these four spellings reads as false, a misspelt one too, so the text should have
// passed CheckFlag first.
bool FlagIsSet(const std::string& text) {
  return text == "true" || text == "1" || text == "yes" || text == "on";
}

const std::vector<SSettingRow>& SettingRows() { return kRows; }

// Null is an ordinary answer: CSettingSources uses it to skip options that are not settings.
const SSettingRow* FindSettingRow(const std::string& key) {
  for (const SSettingRow& row : kRows) {
    if (key == row.m_key) return &row;
  }
  return nullptr;
}

// The key must be in the table, because the validator uses the row without a test when it runs.
// The lambda keeps the row's pointer, not the key.
CLI::Validator SettingValidator(const std::string& key) {
  const SSettingRow* row = FindSettingRow(key);
  // CLI11 also takes an empty string as acceptance, so the check's result is passed on unchanged.
  return CLI::Validator([row](std::string& text) { return row->m_check(text); }, "");
}

}  // namespace velmora
