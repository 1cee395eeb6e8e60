// `velmora inspect FILE`: decodes one cache file (the stream form of a graph
// binarization) and prints what it holds. A damaged file is reported with
// the offset at which reading stopped; its exit status is 1.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "compiler/target_language.h"
#include "host/yr_smart_pointer.h"
#include "results/graph_binarization.h"
#include "results/graph_binarization_stream.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/json_report.h"
#include "velmora/message_text.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

using ondrel::compiler::CGraphBinarization;

struct SInspectSettings {
  std::string m_file;
  bool m_json = false;
};

struct SDecoded {
  std::size_t m_size = 0;
  std::size_t m_stoppedAt = 0;  // the reader's position when it finished or failed
  bool m_complete = false;      // read to the end, nothing left over
  bool m_readFailed = false;    // the reader gave up on a short or bad field
};

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CInputError(path + ": cannot be opened for reading");
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) throw CInputError(path + ": cannot be read");
  return bytes;
}

SDecoded Decode(const std::vector<unsigned char>& bytes, CGraphBinarization& result) {
  SDecoded decoded;
  decoded.m_size = bytes.size();
  kesh::fwk::ByteInputStream stream(bytes);
  decoded.m_readFailed = ondrel::compiler::UnserializeGraphBinarization(stream, result) != 0;
  decoded.m_stoppedAt = stream.GetPosition();
  decoded.m_complete = !decoded.m_readFailed && decoded.m_stoppedAt == bytes.size();
  return decoded;
}

std::string DamageText(const SDecoded& d) {
  if (d.m_readFailed) {
    return "damaged: reading stopped at offset " + std::to_string(d.m_stoppedAt) + " of " +
           std::to_string(d.m_size) + " bytes";
  }
  return "damaged: the stream form ends at offset " + std::to_string(d.m_stoppedAt) +
         ", but the file has " + std::to_string(d.m_size) + " bytes";
}

nlohmann::json DatabaseJson(const CGraphBinarization::VMProgramDatabase& db) {
  return {{"watch_tags", db.m_watchTags.size()},
          {"nodes_with_code", db.m_codeRanges.size()},
          {"value_locations", db.m_valueLocations.size()},
          {"instructions", db.m_instructionNodes.size()},
          {"functions", db.m_functions.size()},
          {"entry_function", db.m_entryFunction},
          {"optimized", db.m_optimized}};
}

int RunInspect(const SInspectSettings& settings) {
  const std::vector<unsigned char> bytes = ReadWholeFile(settings.m_file);
  auto result = YRSmartPointer<CGraphBinarization>::Adopt(new CGraphBinarization());
  const SDecoded decoded = Decode(bytes, *result);
  const auto& db = result->GetProgramDatabaseContent();
  const std::vector<SMessage> messages = MessagesOf(*result);
  const std::uint64_t codeSize = result->GetCodeStorage().GetNeededSize();

  if (settings.m_json) {
    nlohmann::json messageList = nlohmann::json::array();
    for (const SMessage& m : messages)
      messageList.push_back({{"level", m.m_level}, {"text", m.m_text}});
    nlohmann::json doc = {
        {"file", settings.m_file},
        {"size", decoded.m_size},
        {"complete", decoded.m_complete},
        {"stopped_at", decoded.m_stoppedAt},
        {"stamp", StampText(result->GetBinarizationStamp())},
        {"target_language",
         ondrel::compiler::TargetLanguage::ToShortString(result->GetTargetLanguage())},
        {"result_code", result->GetResultCode()},
        {"valid", result->IsValid()},
        {"messages", messageList},
        {"code_size", codeSize},
        {"has_program_database", result->HasProgramDatabase()},
    };
    if (result->HasProgramDatabase()) doc["program_database"] = DatabaseJson(db);
    if (!decoded.m_complete) doc["damage"] = DamageText(decoded);
    PrintJson(doc);
  } else {
    std::printf("file:             %s (%zu bytes)\n",
                TerminalText(settings.m_file, kMessageLimit).c_str(), decoded.m_size);
    std::printf("stream:           %s\n",
                decoded.m_complete ? "complete" : DamageText(decoded).c_str());
    std::printf("stamp:            %s\n", StampText(result->GetBinarizationStamp()).c_str());
    std::printf("target language:  %s\n",
                ondrel::compiler::TargetLanguage::ToShortString(result->GetTargetLanguage()));
    std::printf("result code:      %d (%s)\n", result->GetResultCode(),
                result->IsValid() ? "valid" : "not valid");
    std::printf("code size:        %llu bytes\n", static_cast<unsigned long long>(codeSize));
    std::printf("messages:         %zu\n", messages.size());
    for (const SMessage& m : messages)
      std::printf("  %s: %s\n", m.m_level.c_str(), TerminalText(m.m_text, kMessageLimit).c_str());
    if (result->HasProgramDatabase()) {
      std::printf(
          "program database: %zu watch tags, %zu functions (entry %u), %zu nodes with "
          "code, %zu instructions%s\n",
          db.m_watchTags.size(), db.m_functions.size(), db.m_entryFunction, db.m_codeRanges.size(),
          db.m_instructionNodes.size(), db.m_optimized ? ", optimized" : "");
    } else {
      std::printf("program database: none\n");
    }
  }
  if (!decoded.m_complete) {
    std::fprintf(stderr, "velmora: %s: %s\n", TerminalText(settings.m_file, kMessageLimit).c_str(),
                 DamageText(decoded).c_str());
    return kExitItemsFailed;
  }
  return kExitSuccess;
}

}  // namespace

void AddInspectCommand(CLI::App& app, CommandAction& action) {
  auto settings = std::make_shared<SInspectSettings>();
  CLI::App* command = app.add_subcommand("inspect", "Decode a cache file and show what it holds");
  command->add_option("FILE", settings->m_file, "A cache file (Velmora/binary/*.bin)")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_flag("--json", settings->m_json, "Print one JSON document instead of text");
  command->callback([settings, &action] { action = [settings] { return RunInspect(*settings); }; });
}

}  // namespace velmora
