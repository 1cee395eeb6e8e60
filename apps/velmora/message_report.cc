/*
 * Prints item messages on stderr and merges those that name a compound. Print rewrites uids to
 * names first, and the rewritten text is the key of m_printed, so a repeated text prints once
 * while messages naming no compound print each time. Failed items stopped by a dependency's error
 * gather under that key until PrintStopped lists them and empties both containers.
 */
#include "velmora/message_report.h"

#include <cstdio>

#include "velmora/terminal_text.h"

namespace velmora {

std::string CompoundNamedIn(const std::string& text) {
  static const std::string kPrefix = "compound '";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return std::string();
  const auto end = text.find('\'', kPrefix.size());
  if (end == std::string::npos) return std::string();
  // For "compound 'Scale' node 'q'" the prefix takes 10 characters and the closing quote is at 15,
  // so this takes 5 characters from 10: Scale.
  return text.substr(kPrefix.size(), end - kPrefix.size());
}

void CMessageReport::Print(const SItemState& item, const std::vector<SMessage>& messages) {
  const std::string& name = item.m_item.m_name;
  for (const SMessage& raw : messages) {
    const SMessage message{raw.m_level, WithItemNames(raw.m_text, m_library)};
    const std::string compound = CompoundNamedIn(message.m_text);
    // A message is shown under the compound it is about.
    const std::string& label = compound.empty() ? name : compound;
    if (!compound.empty()) {
      auto found = m_printed.find(message.m_text);
      const bool first = found == m_printed.end();
      if (first) found = m_printed.emplace(message.m_text, SShared{compound, {}}).first;
      // The uid counts as the item itself too, because WithItemNames leaves the uid of a nameless
      // item in the text.
      const bool inDependency = compound != name && compound != item.m_item.m_uid;
      if (message.m_level == "error" && inDependency && !item.m_valid) {
        // An empty m_stopped means the text is not in m_errorOrder yet, so each text enters it
        // once.
        if (found->second.m_stopped.empty()) m_errorOrder.push_back(message.m_text);
        found->second.m_stopped.push_back(name);
      }
      // Repeats are skipped only here, after the gathering above, or later items would be missing
      // from the stopped list.
      if (!first) continue;
    }
    std::fprintf(stderr, "%s: %s: %s\n", TerminalText(label).c_str(), message.m_level.c_str(),
                 TerminalText(message.m_text, kMessageLimit).c_str());
  }
}

void CMessageReport::PrintStopped() {
  for (const std::string& text : m_errorOrder) {
    const SShared& shared = m_printed[text];
    std::vector<std::string> names;
    for (const std::string& stopped : shared.m_stopped) names.push_back(TerminalText(stopped));
    std::fprintf(stderr, "error in %s stopped %zu compound%s: %s\n",
                 TerminalText(shared.m_compound).c_str(), names.size(),
                 names.size() == 1 ? "" : "s", JoinCapped(names).c_str());
  }
  m_printed.clear();
  m_errorOrder.clear();
}

}  // namespace velmora
