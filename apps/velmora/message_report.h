#pragma once

// CMessageReport: prints the messages of served items on stderr, as
// "ITEM: LEVEL: TEXT" lines, the items they name by uid named by their
// names (WithItemNames). The compiler names the compound a message is about
// ("compound 'Scale' node 'q': ..."); such a message comes again with
// every compound that instances that one, so it is printed only the first
// time, under the name of the compound it is about. The failed items whose error was found in
// another compound (a dependency) are gathered, and PrintStopped says which compounds each such
// error stopped, once. Main thread only.

#include <map>
#include <string>
#include <vector>

#include "velmora/binarization_session.h"
#include "velmora/message_text.h"

namespace velmora {

class CMessageReport {
 public:
  // The library names the items; it must outlive the report.
  explicit CMessageReport(const ondrel::datamodel::CMasterItemLibrary& library)
      : m_library(library) {}

  // Prints the item's messages (MessagesOf(item)) but those already printed.
  void Print(const SItemState& item, const std::vector<SMessage>& messages);
  // "error in Scale stopped 2 compounds: Twice, ClampedScale" on stderr for
  // every error found in a dependency, then forgets what was printed.
  void PrintStopped();

 private:
  struct SShared {
    std::string m_compound;              // the compound the message names
    std::vector<std::string> m_stopped;  // failed items other than it that brought it
  };
  const ondrel::datamodel::CMasterItemLibrary& m_library;
  std::map<std::string, SShared> m_printed;  // by text: messages that name a compound
  std::vector<std::string> m_errorOrder;     // texts of m_printed's errors, first seen first
};

// The compound the message text names ("compound 'NAME' ..."); empty when
// it names none.
std::string CompoundNamedIn(const std::string& text);

}  // namespace velmora
