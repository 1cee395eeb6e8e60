#pragma once

// Reading one configuration file (velmora.toml): top-level keys of the
// setting table (velmora/setting_table.h), each with a value of its kind:
// a string for text, an array of strings (or one string) for a list, a
// boolean for a flag, an integer for a number. An unknown key, a value of
// the wrong kind or one the setting's check refuses, and a file that is
// not TOML are CInputError naming the file, the line and the key. Main
// thread.

#include <map>
#include <string>
#include <vector>

namespace velmora {

struct SConfigEntry {
  std::vector<std::string> m_texts;  // one for text, flag and number; any number for a list
  unsigned int m_line = 0;
};

// The entries of the file, by key.
std::map<std::string, SConfigEntry> ReadConfigFile(const std::string& path);

}  // namespace velmora
