// Message lists in a process without VELMORA_ENABLE_GRAPH_EDITING: the
// variable is removed before main, so before the first Report.

#include "results/binarization_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const bool kNotRecording = (unsetenv("VELMORA_ENABLE_GRAPH_EDITING"), true);

using ondrel::compiler::CBinarizationMessages;
using ondrel::compiler::ErrorReporter;

TEST(MessagesDisabled, ReportsFromSeveralThreadsRecordNothing) {
  // The first Report of the process happens on these threads at once.
  std::vector<CBinarizationMessages> lists(4);
  std::vector<std::thread> threads;
  for (auto& list : lists) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 100; ++i) list.Report(ErrorReporter::kError, "lost");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& list : lists) EXPECT_EQ(list.NbMessages(), 0u);
}

TEST(MessagesDisabled, SettingTheVariableLaterChangesNothing) {
  CBinarizationMessages messages;
  messages.Report(ErrorReporter::kError, std::string("before"));
  setenv("VELMORA_ENABLE_GRAPH_EDITING", "1", 1);
  messages.Report(ErrorReporter::kError, "after");
  unsetenv("VELMORA_ENABLE_GRAPH_EDITING");
  EXPECT_EQ(messages.NbMessages(), 0u);
  EXPECT_FALSE(CBinarizationMessages::IsRecordingEnabled());
}

}  // namespace
