// `velmora run LIBRARY ITEM [NAME=VALUE...]`: binarizes one compound (from
// the cache when it can), runs its code on the VM and prints the outputs;
// `--watch NODE` also prints the value a node computed, found through the
// program database.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "compiler/vm.h"
#include "framework/binarization.h"
#include "host/yr_smart_pointer.h"
#include "velmora/binarization_session.h"
#include "velmora/cache_root.h"
#include "velmora/command.h"
#include "velmora/command_error.h"
#include "velmora/host_settings.h"
#include "velmora/interrupt.h"
#include "velmora/json_report.h"
#include "velmora/library_input.h"
#include "velmora/message_text.h"
#include "velmora/plugin_host.h"
#include "velmora/progress_printer.h"
#include "velmora/terminal_text.h"
#include "velmora/vm_values.h"

namespace velmora {
namespace {

using ondrel::compiler::CVMProgram;
using ondrel::compiler::CVMWatch;
using ondrel::compiler::VMValue;
using ondrel::compiler::backend::vmbackend::VMProgramDatabase;

// Filled by the command line parser through references; RunRun works on its own copy, because
// --watch changes a compile setting there.
struct SRunSettings {
  std::string m_library;
  std::string m_item;
  std::vector<std::string> m_inputs;
  std::vector<std::string> m_watches;
  SHostSettings m_host;
  SCacheSettings m_cache;
  SCompileSettings m_compile;
  bool m_json = false;
};

// Prints nothing while the one item is served; failures are printed after.
class CQuietEvents final : public IItemEvents {
 public:
  void OnStatusChanged(const SItemState&) override {}
  void OnSettled(const SItemState&) override {}
};

// The watch tag of the node: NODE names a node of the run compound,
// COMPOUND:NODE one of an instanced compound (by its uid or name). 0 when
// the database has none.
std::uint64_t FindWatchTag(const VMProgramDatabase& db,
                           const ondrel::datamodel::CMasterItemLibrary& library,
                           const std::string& rootUid, const std::string& watch) {
  std::string compoundUid = rootUid;
  std::string node = watch;
  // The last colon separates the two parts, so a compound's name may contain colons but a node's
  // may not: "a:b:n1" means node "n1" of compound "a:b".
  const auto colon = watch.rfind(':');
  if (colon != std::string::npos) {
    const std::string compound = watch.substr(0, colon);
    node = watch.substr(colon + 1);
    // The uid is tried first, so an item whose uid matches wins over another that has the same
    // text as its name.
    const auto* item = library.FindCurrentItem(compound);
    if (item == nullptr) item = library.FindItemByName(compound);
    if (item == nullptr) throw CInputError("--watch " + watch + ": no item \"" + compound + "\"");
    // The database entries are compared by uid, so a compound given by name must be translated
    // first.
    compoundUid = item->m_uid;
  }
  for (const auto& entry : db.m_watchTags) {
    const auto& elements = entry.second.m_id.GetElements();
    // back() on an empty list would be undefined behaviour.
    if (elements.empty()) continue;
    // Only the last element of the id is compared, not the path leading to it. If several entries
    // end in the same node of the same compound, the first one in the map's order is returned.
    const auto& element = *elements.back();
    if (element.m_kind == ondrel::compiler::core::DataID::kNodeKind &&
        element.m_compound.str() == compoundUid && element.m_node.str() == node) {
      return entry.first;
    }
  }
  return 0;
}

// The compound to run and its inputs, read before the plug-in is loaded.
struct SRunItem {
  std::shared_ptr<ondrel::datamodel::CMasterItemLibrary> m_library;
  SCompoundChoice m_compound;
  std::string m_shownName;  // for messages
  std::vector<SPortInfo> m_inputPorts;
  std::vector<SPortInfo> m_outputPorts;
  // Runs parallel to m_inputPorts: PrintResults reads both with the same index, so the two must
  // have the same length and order.
  std::vector<VMValue> m_inputs;
};

SRunItem LoadRunItem(const SRunSettings& settings) {
  SRunItem run;
  run.m_library = LoadLibraryFile(settings.m_library);
  // ChooseCompounds takes a list of names; with the single ITEM given, its first entry is the
  // compound to run, and front() needs the list not to be empty.
  run.m_compound = ChooseCompounds(*run.m_library, {settings.m_item}).front();
  run.m_shownName = TerminalText(run.m_compound.m_name);
  // Dereferenced without a test because the uid was just taken from this same library.
  const auto& item = *run.m_library->FindCurrentItem(run.m_compound.m_uid);
  run.m_inputPorts = PortsOf(item, true);
  run.m_outputPorts = PortsOf(item, false);
  // The values are parsed against the ports, so the input ports must have been read by now.
  run.m_inputs = ParseInputs(run.m_inputPorts, settings.m_inputs);
  return run;
}

// Serves the compound's handle (from the cache when it can); the item's
// state once it is up to date.
const SItemState& Binarize(const SRunItem& run, CPluginHost& host, SCacheState& cache,
                           CBinarizationSession& session) {
  // The order matters: Open gives the session its item, RequestAll asks for the result, and
  // pumping the loop on this thread lets the completion arrive. The state returned at the end
  // belongs to the session and must not be used after it.
  session.Open({run.m_compound});
  session.RequestAll(false);
  // PumpUntil returns false only for an interrupt, which gets an exit code of its own, apart from
  // a failed compile.
  if (!host.PumpUntil([&] { return session.AllSettled(); })) {
    throw CCommandFailure("interrupted before " + run.m_compound.m_name + " was binarized",
                          kExitInterrupted);
  }
  // Both reports come before the check of the result, so that failed saves and remote warnings are
  // shown even if the compound could not be binarized.
  ReportFailedSaves(host.GetManager(), cache);
  FinishRemoteRun(host.GetManager(), cache.m_remote);
  const SItemState& state = session.GetItems().front();
  // Settled does not mean successful. CQuietEvents has printed nothing so far, so the item's
  // messages are printed here before the exception ends the run.
  if (!state.IsUpToDate()) {
    PrintItemMessages(state, *run.m_library);
    throw CCommandFailure(run.m_compound.m_name + " could not be binarized", kExitItemsFailed);
  }
  return state;
}

// Loads the binarization's code into the VM.
void LoadProgram(const SRunItem& run, const kesh::fwk::IGraphBinarization* graph,
                 CVMProgram& program) {
  // graph is null when the binarization is of another kind. That case and a missing block end in
  // the same exception, so once this method has returned, the caller may dereference graph.
  const kesh::fwk::IBinarizedBlock* block = graph != nullptr ? graph->GetBlock() : nullptr;
  if (block == nullptr) {
    throw CCommandFailure(run.m_compound.m_name + ": the binarization holds no VM code",
                          kExitItemsFailed);
  }
  std::string error;
  if (!program.Load(block->Bytes(), block->Length(), error)) {
    throw CCommandFailure(run.m_compound.m_name + ": the VM refused the code: " + error,
                          kExitItemsFailed);
  }
}

// The watch tags of the --watch nodes, set up in watch, by name.
std::vector<std::pair<std::string, std::uint64_t>> ResolveWatches(
    const SRunSettings& settings, const SRunItem& run, const kesh::fwk::IGraphBinarization& graph,
    CVMWatch& watch) {
  std::vector<std::pair<std::string, std::uint64_t>> watched;
  const VMProgramDatabase* db = graph.GetProgramDatabase();
  for (const std::string& name : settings.m_watches) {
    // Without a database the tag is 0, the same value FindWatchTag gives for a node it did not
    // find.
    const std::uint64_t tag =
        db != nullptr ? FindWatchTag(*db, *run.m_library, run.m_compound.m_uid, name) : 0;
    // The test for 0 must come first: it also covers a null db, which the second operand would
    // dereference.
    if (tag == 0 || !watch.Watch(*db, tag)) {
      throw CInputError("--watch " + name + ": the program database has no value for that node");
    }
    watched.emplace_back(name, tag);
  }
  return watched;
}

std::vector<VMValue> RunProgram(const SRunItem& run, CVMProgram& program, CVMWatch& watch) {
  std::vector<VMValue> outputs;
  std::string error;
  // The watch is passed even when no node is watched. It must have been set up by ResolveWatches
  // before this call, and its values are read after it.
  if (!program.Run(run.m_inputs, outputs, error, &watch)) {
    throw CCommandFailure(run.m_compound.m_name + ": the run failed: " + error, kExitItemsFailed);
  }
  return outputs;
}

// The outputs and watched values, as text lines or one JSON document.
void PrintResults(const SRunSettings& settings, const SRunItem& run, EOrigin origin,
                  const std::vector<VMValue>& outputs,
                  const std::vector<std::pair<std::string, std::uint64_t>>& watched,
                  CVMWatch& watch) {
  // Made objects explicitly, because a default json value is null: a compound without inputs then
  // prints {} and not null.
  nlohmann::json inputJson = nlohmann::json::object(), outputJson = nlohmann::json::object(),
                 watchJson = nlohmann::json::object();
  for (std::size_t i = 0; i < run.m_inputPorts.size(); ++i) {
    inputJson[run.m_inputPorts[i].m_name] = ValueJson(run.m_inputs[i]);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // An output beyond the known ports is named by its index, so a third one without a port is
    // called "2".
    const std::string output =
        i < run.m_outputPorts.size() ? run.m_outputPorts[i].m_name : std::to_string(i);
    outputJson[output] = ValueJson(outputs[i]);
    if (!settings.m_json) {
      std::printf("%s = %s (%s)\n", TerminalText(output).c_str(), ValueText(outputs[i]).c_str(),
                  TypeText(outputs[i].m_type));
    }
  }
  for (const auto& entry : watched) {
    VMValue value;
    // The run may not have computed a watched node. That is no error: JSON gets null and the text
    // says "(not computed)".
    const bool computed = watch.GetValue(entry.second, value);
    watchJson[entry.first] = computed ? ValueJson(value) : nlohmann::json();
    if (!settings.m_json) {
      // The temporary string from ValueText lives until the end of the whole printf statement, so
      // its c_str() is valid during the call.
      std::printf("watch %s = %s\n", TerminalText(entry.first).c_str(),
                  computed ? ValueText(value).c_str() : "(not computed)");
    }
  }
  if (settings.m_json) {
    // The document takes the compound's name as it is; m_shownName, which went through
    // TerminalText, is for the text output.
    PrintJson({{"item", run.m_compound.m_name},
               {"origin", OriginKey(origin)},
               {"inputs", inputJson},
               {"outputs", outputJson},
               {"watches", watchJson}});
  } else {
    // The origin goes to stderr, so that stdout holds just the outputs and watched values and can
    // be piped on.
    std::fprintf(stderr, "%s: %s\n", run.m_shownName.c_str(), OriginText(origin));
  }
}

int RunRun(SRunSettings settings) {
  // Installed before the slow work begins, since PumpUntil has to notice an interrupt.
  InstallInterruptHandlers();
  // Must come before MakeOptions, which builds the compiler options from m_compile; without the
  // database ResolveWatches would find no node.
  if (!settings.m_watches.empty()) settings.m_compile.m_programDatabase = true;
  const kesh::fwk::SOndrelCompilerOptions options = settings.m_compile.MakeOptions();
  const SRunItem run = LoadRunItem(settings);

  // Declared before the session, so that it is destroyed after it: the host requires the handles
  // to be gone by then. StartPool must also come before the first GetManager.
  CPluginHost host(settings.m_host);
  host.StartPool(settings.m_host.ResolveThreadCount());
  SCacheState cache = ApplyCacheSettings(host.GetManager(), settings.m_cache);
  CQuietEvents events;
  CBinarizationSession session(host.GetManager(), run.m_library, options,
                               settings.m_compile.m_priority, events);
  {
    const SItemState& state = Binarize(run, host, cache, session);
    // Holds the binarization while its code is loaded and run; graph is a plain pointer into the
    // same object and must not outlive this reference.
    YRSmartPointer<kesh::fwk::IBinarization> binarization;
    state.m_handle->GetCurrentBinarization(binarization);
    const auto* graph = dynamic_cast<kesh::fwk::IGraphBinarization*>(binarization.get());
    CVMProgram program;
    LoadProgram(run, graph, program);
    CVMWatch watch;
    // Dereferencing graph is allowed here because LoadProgram throws when it is null.
    const auto watched = ResolveWatches(settings, run, *graph, watch);
    const std::vector<VMValue> outputs = RunProgram(run, program, watch);
    PrintResults(settings, run, state.m_origin, outputs, watched, watch);
  }
  return kExitSuccess;
}

}  // namespace

void AddRunCommand(CLI::App& app, CommandAction& action) {
  // Shared, because the parser's options and the stored action use the settings after this
  // function has returned.
  auto settings = std::make_shared<SRunSettings>();
  CLI::App* command = app.add_subcommand(
      "run", "Binarize one compound (from the cache when it can) and run it on the VM");
  command->add_option("LIBRARY", settings->m_library, "Item library file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_option("ITEM", settings->m_item, "The compound to run, by name or id")->required();
  command->add_option("INPUT", settings->m_inputs, "Input values, NAME=VALUE");
  // allow_extra_args(false) lets each --watch take one value, so in "--watch n1 x=2" the x=2
  // remains an input.
  command
      ->add_option("--watch", settings->m_watches,
                   "Also print the value of this node (NODE of the item, or COMPOUND:NODE); "
                   "repeatable; implies --pdb")
      ->allow_extra_args(false);
  AddHostOptions(*command, settings->m_host, true);
  AddCacheOptions(*command, settings->m_cache);
  AddCompileOptions(*command, settings->m_compile);
  command->add_flag("--json", settings->m_json, "Print one JSON document instead of text");
  // The callback runs during parsing and only stores the action; the caller runs it later. action
  // is held by reference and must outlive the parsing.
  command->callback([settings, &action] { action = [settings] { return RunRun(*settings); }; });
}

}  // namespace velmora
