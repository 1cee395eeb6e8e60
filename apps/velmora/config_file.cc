/*
 * Parses a TOML configuration file into entries by key, each holding its value as text with the
 * line of its key. ReadConfigFile looks up each top-level key in the setting table, lets TextsOf
 * test the kind and convert the value, then runs the row's check on the texts. The first problem
 * throws CInputError, so a caller gets the entries of the whole file or none.
 */
#include "velmora/config_file.h"

#include <toml++/toml.h>

#include "velmora/command_error.h"
#include "velmora/nearest_name.h"
#include "velmora/setting_table.h"

namespace velmora {
namespace {

const char* KindText(ESettingKind kind) {
  switch (kind) {
    case ESettingKind::eText:
      return "a string";
    case ESettingKind::eTextList:
      return "a string or an array of strings";
    case ESettingKind::eFlag:
      return "true or false";
    case ESettingKind::eNumber:
      return "a whole number";
  }
  return "";
}

// The node as texts when it has the row's kind; false when it has not.
bool TextsOf(const toml::node& node, ESettingKind kind, std::vector<std::string>& texts) {
  switch (kind) {
    case ESettingKind::eText:
      if (!node.is_string()) return false;
      texts.push_back(**node.as_string());
      return true;
    case ESettingKind::eTextList:
      if (node.is_string()) {
        texts.push_back(**node.as_string());
        // A lone string counts as a list of one; an empty array is accepted too and gives no
        // texts.
        return true;
      }
      if (!node.is_array()) return false;
      for (const toml::node& element : *node.as_array()) {
        // Texts of earlier elements are already in the vector here; ReadConfigFile throws on
        // false, so that partial list is not used.
        if (!element.is_string()) return false;
        texts.push_back(**element.as_string());
      }
      return true;
    case ESettingKind::eFlag:
      if (!node.is_boolean()) return false;
      texts.push_back(**node.as_boolean() ? "true" : "false");
      return true;
    case ESettingKind::eNumber:
      if (!node.is_integer()) return false;
      // Written back in decimal, so 0x10 becomes "16". A float such as 4.0 is refused above.
      texts.push_back(std::to_string(**node.as_integer()));
      return true;
  }
  return false;
}

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const SSettingRow& row : SettingRows()) keys.push_back(row.m_key);
  return keys;
}

}  // namespace

std::map<std::string, SConfigEntry> ReadConfigFile(const std::string& path) {
  toml::table table;
  try {
    // toml++ also throws parse_error when the file cannot be opened, so that case ends in the same
    // CInputError.
    table = toml::parse_file(path);
  } catch (const toml::parse_error& error) {
    throw CInputError(path + ":" + std::to_string(error.source().begin.line) + ": " +
                      std::string(error.description()));
  }
  std::map<std::string, SConfigEntry> entries;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const std::string place = path + ":" + std::to_string(key.source().begin.line) + ": " + name;
    // A [section] header arrives here as a key whose value is a table; it is refused as unknown
    // or, if the name matches a row, by TextsOf, which accepts no table.
    const SSettingRow* row = FindSettingRow(name);
    if (row == nullptr) {
      throw CInputError(place + ": unknown key" + SuggestionText(name, SettingKeys()));
    }
    SConfigEntry entry;
    entry.m_line = key.source().begin.line;
    if (!TextsOf(node, row->m_kind, entry.m_texts)) {
      throw CInputError(place + ": the value must be " + KindText(row->m_kind));
    }
    for (const std::string& text : entry.m_texts) {
      const std::string why = row->m_check(text);
      if (!why.empty()) throw CInputError(place + ": " + why);
    }
    // Cannot overwrite an earlier entry, since TOML forbids duplicate keys and the parser has
    // already refused them.
    entries[name] = entry;
  }
  return entries;
}

}  // namespace velmora
