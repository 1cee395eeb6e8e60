#pragma once

// CBinarizationMessages: the messages of one compile. The graph compiler
// reports into it as its ErrorReporter; clients read it as the framework's
// IBinarizationMessages.
//
// A list records only when the environment variable
// VELMORA_ENABLE_GRAPH_EDITING is present (its value does not matter). The
// variable is read once per process, at the first Report of any list, and
// that reading is safe from several threads at once; later changes of the
// environment are not seen.
//
// A list has no lock: one task fills it on one worker thread, clients read
// it after the result is handed over.

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/error_reporter.h"
#include "framework/binarization.h"
#include "framework/export.h"

namespace ondrel {
namespace compiler {

class VELMORA_EXPORT CBinarizationMessages : public ErrorReporter,
                                             public kesh::fwk::IBinarizationMessages {
 public:
  struct SMessage {
    ErrorReporter::ELevel m_level;  // as reported, any 32-bit value
    std::string m_text;
  };

  CBinarizationMessages() = default;
  CBinarizationMessages(const CBinarizationMessages&) = default;
  CBinarizationMessages& operator=(const CBinarizationMessages&) = default;
  ~CBinarizationMessages() override = default;

  using ErrorReporter::Report;
  // Appends a copy of `text` (up to its NUL) when recording is enabled.
  void Report(ErrorReporter::ELevel level, const char* text) override;

  std::uint64_t NbMessages() const override { return m_messages.size(); }
  // A stored level outside 0..3 reads as kError. The index is not checked.
  kesh::fwk::IBinarizationMessages::ELevel GetLevel(std::uint64_t index) override;
  // NUL-terminated, owned by the list, valid until the list changes. The
  // index is not checked.
  const char* GetMessage(std::uint64_t index) const override;
  void clear() { m_messages.clear(); }

  // The records themselves, for the stream form.
  std::vector<SMessage>& GetRecords() { return m_messages; }
  const std::vector<SMessage>& GetRecords() const { return m_messages; }

  // Whether this process records messages (reads the variable on first use).
  static bool IsRecordingEnabled();

 private:
  std::vector<SMessage> m_messages;
};

}  // namespace compiler
}  // namespace ondrel
