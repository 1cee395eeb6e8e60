// `velmora inspect FILE...`: decodes cache files (the stream form of a graph
// binarization and its check trailer) with the plug-in's reader and prints
// what each holds. A damaged file is reported with the offset at which
// reading stopped, or as failing its trailer, and a file with nothing of a
// cache file about it as "not a cache file"; the exit status is then 1.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "compiler/target_language.h"
#include "compiler/vm_program_database.h"
#include "datamodel/item_id.h"
#include "datamodel/library_file.h"
#include "datamodel/library_file_io.h"
#include "framework/binarization.h"
#include "framework/graph_binarization_reader.h"
#include "host/yr_smart_pointer.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/json_report.h"
#include "velmora/message_text.h"
#include "velmora/plugin_host.h"
#include "velmora/terminal_text.h"

namespace velmora {
namespace {

using kesh::fwk::IGraphBinarization;
using VMProgramDatabase = ondrel::compiler::backend::vmbackend::VMProgramDatabase;

struct SInspectSettings {
  std::vector<std::string> m_files;
  bool m_json = false;
  SHostSettings m_host;
};

struct SDecoded {
  std::size_t m_size = 0;
  std::size_t m_streamSize = 0;   // the bytes that hold the stream form
  std::size_t m_stoppedAt = 0;    // the reader's position when it finished or failed
  bool m_trailerMatches = false;  // a check trailer vouches for the stream form
  bool m_complete = false;        // read to the end of the stream form, nothing left over
  bool m_readFailed = false;      // the reader gave up on a short or bad field
};

// The file's bytes, read as the library file is: only a regular file,
// opened without blocking, so that a FIFO or a device is refused at once.
std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  try {
    const std::string text = ondrel::datamodel::LibraryFile::ReadWholeFile(path);
    return std::vector<unsigned char>(text.begin(), text.end());
  } catch (const ondrel::datamodel::LibraryFileError& error) {
    throw CInputError(error.what());
  }
}

// The plug-in's reader of compounds' cache files: the factory that its
// manager gives for compound items.
kesh::fwk::IGraphBinarizationReader& GraphReader(CPluginHost& host) {
  const ondrel::datamodel::ItemID compound(std::string(), ondrel::datamodel::OndrelType::gCompound);
  auto* reader =
      dynamic_cast<kesh::fwk::IGraphBinarizationReader*>(host.GetManager().GetFactory(compound));
  if (reader == nullptr) throw CInputError("the plug-in reads no cache files of compounds");
  return *reader;
}

SDecoded Decode(const std::vector<unsigned char>& bytes,
                kesh::fwk::IGraphBinarizationReader& reader,
                YRSmartPointer<IGraphBinarization>& result) {
  SDecoded decoded;
  decoded.m_size = bytes.size();
  decoded.m_trailerMatches =
      reader.FindCacheFileStream(bytes.data(), bytes.size(), decoded.m_streamSize);
  kesh::fwk::ByteInputStream stream(bytes);
  decoded.m_readFailed = reader.ReadGraphBinarization(stream, result) != 0;
  decoded.m_stoppedAt = stream.GetPosition();
  decoded.m_complete = !decoded.m_readFailed && decoded.m_stoppedAt == decoded.m_streamSize;
  return decoded;
}

// "matches", "absent" (a file of an older build) or "damaged".
const char* TrailerText(const SDecoded& d) {
  if (!d.m_complete) return "damaged";
  return d.m_trailerMatches ? "matches" : "absent";
}

std::string DamageText(const SDecoded& d) {
  if (d.m_readFailed) {
    return "damaged: reading stopped at offset " + std::to_string(d.m_stoppedAt) + " of " +
           std::to_string(d.m_size) + " bytes";
  }
  return "damaged: the stream form ends at offset " + std::to_string(d.m_stoppedAt) +
         ", but the file has " + std::to_string(d.m_size) +
         " bytes and no check trailer that matches";
}

nlohmann::json DatabaseJson(const VMProgramDatabase& db) {
  return {{"watch_tags", db.m_watchTags.size()},
          {"nodes_with_code", db.m_codeRanges.size()},
          {"value_locations", db.m_valueLocations.size()},
          {"instructions", db.m_instructionNodes.size()},
          {"functions", db.m_functions.size()},
          {"entry_function", db.m_entryFunction},
          {"optimized", db.m_optimized}};
}

// Whether the file's name is one the cache gives its files: it ends with
// "_<stamp>.bin", the stamp in its 36-character identifier form.
bool HasCacheFileName(const std::string& path) {
  static const std::string kSuffix = ".bin";
  constexpr std::size_t kStamp = 36;
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() < kStamp + 1 + kSuffix.size() ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::size_t start = name.size() - kSuffix.size() - kStamp;
  if (name[start - 1] != '_') return false;
  for (std::size_t i = 0; i < kStamp; ++i) {
    const char c = name[start + i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Decodes one file and prints it as text (or fills `doc`); the exit status
// it asks for.
int InspectFile(const std::string& path, bool json, kesh::fwk::IGraphBinarizationReader& reader,
                nlohmann::json& doc) {
  const std::vector<unsigned char> bytes = ReadWholeFile(path);
  YRSmartPointer<IGraphBinarization> result;
  const SDecoded decoded = Decode(bytes, reader, result);
  // Nothing about it says cache file: no trailer, a stream form that does
  // not read, and a name the cache never gives.
  if (!decoded.m_complete && !decoded.m_trailerMatches && !HasCacheFileName(path)) {
    doc = {{"file", path}, {"size", decoded.m_size}, {"error", "not a cache file"}};
    if (!json) {
      std::printf("file:             %s (%zu bytes)\n", TerminalText(path, kMessageLimit).c_str(),
                  decoded.m_size);
      std::printf("not a cache file\n");
    }
    std::fprintf(stderr, "velmora: %s: not a cache file\n",
                 TerminalText(path, kMessageLimit).c_str());
    return kExitItemsFailed;
  }
  const VMProgramDatabase& db = result->GetProgramDatabaseContent();
  const std::vector<SMessage> messages = MessagesOf(*result);
  const std::uint64_t codeSize = result->GetCodeLength();

  if (json) {
    nlohmann::json messageList = nlohmann::json::array();
    for (const SMessage& m : messages)
      messageList.push_back({{"level", m.m_level}, {"text", m.m_text}});
    doc = {
        {"file", path},
        {"size", decoded.m_size},
        {"complete", decoded.m_complete},
        {"stopped_at", decoded.m_stoppedAt},
        {"trailer", TrailerText(decoded)},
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
  } else {
    std::printf("file:             %s (%zu bytes)\n", TerminalText(path, kMessageLimit).c_str(),
                decoded.m_size);
    std::printf("stream:           %s\n",
                decoded.m_complete ? "complete" : DamageText(decoded).c_str());
    std::printf("check trailer:    %s\n", decoded.m_complete && !decoded.m_trailerMatches
                                              ? "absent (a file of an older build)"
                                              : TrailerText(decoded));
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
    std::fprintf(stderr, "velmora: %s: %s\n", TerminalText(path, kMessageLimit).c_str(),
                 DamageText(decoded).c_str());
    return kExitItemsFailed;
  }
  return kExitSuccess;
}

// Every file in turn: one that cannot be read is said and skipped (status
// 2), one that is damaged or not a cache file makes the status 1.
int RunInspect(const SInspectSettings& settings) {
  CPluginHost host(settings.m_host);
  kesh::fwk::IGraphBinarizationReader& reader = GraphReader(host);
  int status = kExitSuccess;
  nlohmann::json docs = nlohmann::json::array();
  for (std::size_t i = 0; i < settings.m_files.size(); ++i) {
    const std::string& path = settings.m_files[i];
    if (i > 0 && !settings.m_json) std::printf("\n");
    nlohmann::json doc;
    int fileStatus = kExitSuccess;
    try {
      fileStatus = InspectFile(path, settings.m_json, reader, doc);
    } catch (const CInputError& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "velmora: %s\n", TerminalText(error.what(), kMessageLimit).c_str());
      doc = {{"file", path}, {"error", error.what()}};
      fileStatus = kExitUsage;
    }
    docs.push_back(doc);
    status = std::max(status, fileStatus);
  }
  std::fflush(stdout);
  if (settings.m_json) PrintJson(docs.size() == 1 ? docs[0] : nlohmann::json{{"files", docs}});
  return status;
}

}  // namespace

void AddInspectCommand(CLI::App& app, CommandAction& action) {
  auto settings = std::make_shared<SInspectSettings>();
  CLI::App* command = app.add_subcommand("inspect", "Decode cache files and show what each holds");
  command->add_option("FILE", settings->m_files, "Cache files (Velmora/binary/*.bin)")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_flag("--json", settings->m_json, "Print one JSON document instead of text");
  AddHostOptions(*command, settings->m_host, false);
  command->callback([settings, &action] { action = [settings] { return RunInspect(*settings); }; });
}

}  // namespace velmora
