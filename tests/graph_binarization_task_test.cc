/*
 * Runs graph binarization tasks step by step and checks their results, messages and code files.
 * OnUIPreExecute takes a context from the manager, OnExecute brings its slave library in step with
 * the master and compiles, and OnUIPostExecute gives the context back. A master edited during a
 * compile makes the task compile again, so many tests use the compile hook to edit, abort or throw
 * at exactly that moment and to count the passes. Later tests put obstacles where the code file or
 * its folder should go, and the last one runs OnExecute on several threads while the test thread
 * edits.
 */
#include "graph/graph_binarization_task.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compiler/compile.h"
#include "framework/binarization_options.h"
#include "graph/graph_binarization_factory.h"
#include "graph_test_support.h"
#include "results/graph_binarization.h"
#include "tasks/compilation_context.h"
#include "tracking/binarization_manager.h"
#include "tracking/tracked_asset.h"

namespace {

using namespace graphtest;
using compiler::CGraphBinarization;
using compiler::CGraphBinarizationContext;
using compiler::CGraphBinarizationTask;
using kesh::fwk::CBinarizationStamp;
using kesh::fwk::CDBVersionNumber;

// Messages are recorded only when this is set before the first message list
// asks; set it before any test runs.
const bool kRecording = ::setenv("VELMORA_ENABLE_GRAPH_EDITING", "1", 1) == 0;

// Has the form of a unique id, so it also becomes the name of the code file. The item "plain-uid"
// covers the other case.
const char kUid[] = "0A0B0C0D-1111-2222-3333-444455556666";
const char kUndoMessage[] =
    "Save + Undo not supported for multithreaded compilation. Save your graph library again to "
    "solve the issue.";
const char kApplyMessage[] = "Failure while trying to apply transactions";
const CBinarizationStamp kStamp(1, 2, 3, 4);

// A graph task whose context and inputs the test can see.
class CProbeTask : public CGraphBinarizationTask {
 public:
  using CGraphBinarizationTask::CGraphBinarizationTask;
  using CGraphBinarizationTask::GetBinarizationContext;
  using CGraphBinarizationTask::GetItem;
  using CGraphBinarizationTask::GetName;
};

kesh::fwk::SOndrelCompilerOptions Options(bool programDatabase) {
  kesh::fwk::SOndrelCompilerOptions options;
  options.m_generateProgramDatabase = programDatabase;
  return options;
}

// The last pass's result as a graph binarization (null when none).
CGraphBinarization* GraphResult(CGraphBinarizationTask& task) {
  // The cast also accepts a null result, so a task that made none gives null here as well.
  return dynamic_cast<CGraphBinarization*>(task.GetResult());
}

// Gives errors the prefix "E: " and any other level "-: ", so one comparison of texts checks the
// level and the wording together.
std::vector<std::string> Messages(const kesh::fwk::IBinarization& result) {
  std::vector<std::string> texts;
  auto* messages = const_cast<kesh::fwk::IBinarizationMessages*>(result.GetMessages());
  for (std::uint64_t i = 0; i < messages->NbMessages(); ++i) {
    texts.push_back(std::string(messages->GetLevel(i) == kesh::fwk::IBinarizationMessages::kError
                                    ? "E: "
                                    : "-: ") +
                    messages->GetMessage(i));
  }
  return texts;
}

// A file that cannot be opened reads as empty, so comparing it with compiled code, which is not
// empty, fails as it should.
std::string ReadFile(const boost::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A manager without host (no pool: the test drives the task's steps by
// hand), one tracked asset per compound, and a private temporary folder.
class TaskTest : public LibraryFixture {
 protected:
  void SetUp() override {
    // Stops at once if the variable could not be set, since the checks on message texts depend on
    // recording.
    ASSERT_TRUE(kRecording);
    LibraryFixture::SetUp();
    Edit([](datamodel::CMasterItemLibrary& library) {
      library.AddItem(Value("a", 2));
      library.AddItem(Value("b", 3));
      library.AddItem(Scale(kUid, {"a", "b"}));
      library.AddItem(Scale("plain-uid", {"a"}));
      library.AddItem(Broken("broken"));
    });
    m_manager = std::make_unique<compiler::CBinarizationManager>();
    compiler::RegisterOndrelBinarizationFactory(*m_manager);
    m_folder = std::make_unique<CTemporaryFolder>();
  }
  void TearDown() override {
    // The hook goes first because it may refer to locals of a test that has ended. Tasks go before
    // the assets they point to, and both before the manager whose address they were given.
    compiler::SetCompileHookForTesting(nullptr);
    m_tasks.clear();
    m_assets.clear();
    m_manager.reset();
    m_folder.reset();
  }

  // The fixture owns the asset. The pointer stays good when the vector grows, because the vector
  // moves the owning pointers and not the assets.
  compiler::CTrackedAsset* Asset(const std::string& uid) {
    m_assets.push_back(
        std::make_unique<compiler::CTrackedAsset>(m_master, CompoundId(uid), m_manager.get()));
    return m_assets.back().get();
  }
  // The options may be a temporary, as the default argument is, because the task keeps a copy of
  // its own. The asset made here is the last in m_assets, which some tests rely on.
  CProbeTask* Task(const std::string& uid,
                   const kesh::fwk::SBinarizationOptions& options = Options(false)) {
    m_tasks.push_back(std::make_unique<CProbeTask>(Asset(uid), &options, kStamp, m_manager.get()));
    return m_tasks.back().get();
  }
  // Counts compiles and runs action inside each (with the pass number, 1 first).
  void HookCompile(std::function<void(int)> action = nullptr) {
    // Starts the count again, so a test that sets a hook for each case can expect the same numbers
    // each time.
    m_compiles = 0;
    compiler::SetCompileHookForTesting([this, action] {
      // Counting and numbering are one atomic step, so compiles on different threads get different
      // pass numbers.
      const int pass = ++m_compiles;
      if (action) action(pass);
    });
  }
  // Runs the three steps in their required order on the calling thread. Tests that have to act
  // between two steps call them one by one instead.
  static void Run(CGraphBinarizationTask& task) {
    task.OnUIPreExecute();
    task.OnExecute();
    task.OnUIPostExecute();
  }
  // The user's private folder in the temporary folder, where code files go.
  boost::filesystem::path PrivateFolder() const {
    // The folder's name holds the effective user id, so different users sharing a temporary folder
    // get different private folders.
    return m_folder->Path() / ("velmora-" + std::to_string(::geteuid()));
  }
  void MakePrivateFolder() const { ASSERT_EQ(::mkdir(PrivateFolder().c_str(), 0700), 0); }
  std::size_t PrivateEntryCount() const {
    std::size_t count = 0;
    for (boost::filesystem::directory_iterator it(PrivateFolder()), end; it != end; ++it) ++count;
    return count;
  }
  boost::filesystem::path CodeFile(const char* name = kUid) const {
    return PrivateFolder() / (std::string(name) + ".bin");
  }
  // Makes one edit of the master. From inside a compile this is enough to leave the running pass
  // out of date.
  void SetValue(const std::string& uid, double number) {
    Edit([&](datamodel::CMasterItemLibrary& library) {
      library.SetValue(uid, {datamodel::ValueType::kFloat, number});
    });
  }

  std::unique_ptr<compiler::CBinarizationManager> m_manager;
  std::unique_ptr<CTemporaryFolder> m_folder;
  std::vector<std::unique_ptr<compiler::CTrackedAsset>> m_assets;
  std::vector<std::unique_ptr<CProbeTask>> m_tasks;
  // Atomic because the hook runs on worker threads in the last test while the test thread reads
  // the count.
  std::atomic<int> m_compiles{0};
};

// --- One pass ---

TEST_F(TaskTest, ASuccessfulCompileMakesOnePassAndGivesTheContextBack) {
  for (bool programDatabase : {false, true}) {
    SCOPED_TRACE(programDatabase ? "with program database" : "without program database");
    HookCompile();
    CProbeTask* task = Task(kUid, Options(programDatabase));
    task->OnUIPreExecute();
    // Remembered before the run, because the task lets go of its context in the last step.
    kesh::fwk::IBinarizationContext* context = task->GetBinarizationContext();
    ASSERT_NE(dynamic_cast<CGraphBinarizationContext*>(context), nullptr);
    EXPECT_EQ(task->GetItem(), CompoundId(kUid));
    EXPECT_EQ(task->GetName(), VuskUID(kUid, true));
    task->OnExecute();
    task->OnUIPostExecute();
    EXPECT_EQ(task->GetBinarizationContext(), nullptr);
    EXPECT_EQ(m_compiles, 1);

    CGraphBinarization* result = GraphResult(*task);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetResultCode(), 0) << testing::PrintToString(Messages(*result));
    EXPECT_TRUE(result->IsValid());
    EXPECT_EQ(result->GetBinarizationStamp(), kStamp);
    EXPECT_EQ(result->GetTargetLanguage(), compiler::TargetLanguage::kVM);
    EXPECT_EQ(result->HasProgramDatabase(), programDatabase);
    // Looks at the content as well as the flag: a database filled without being asked for would
    // otherwise go unnoticed.
    EXPECT_EQ(result->GetProgramDatabaseContent().m_instructionNodes.empty(), !programDatabase)
        << "the compiler got a program database it was not asked for, or none";
    EXPECT_NE(result->GetWorkerThreadID(), 0u);
    EXPECT_EQ(result->GetTimeToCompile(), 0.0f);
    ASSERT_GT(result->GetBlock()->Length(), 0u);
    // The file must hold the code block byte for byte, with no header or ending added.
    EXPECT_EQ(ReadFile(CodeFile()),
              std::string(result->GetBlock()->Bytes(), result->GetBlock()->Length()));

    // Given back: the next acquire of the library takes the same context.
    kesh::fwk::IBinarizationContext* again =
        m_manager->AcquireBinarizationContext(m_assets.back().get());
    EXPECT_EQ(again, context);
    // Handed back so that the manager owns the context again; the next turn of the loop may then
    // take it.
    m_manager->ReleaseBinarizationContext(again);
  }
}

TEST_F(TaskTest, AFailedCompileKeepsTheCompilersCodeAndWritesNoFile) {
  CProbeTask* task = Task("broken");
  Run(*task);
  CGraphBinarization* result = GraphResult(*task);
  ASSERT_NE(result, nullptr);
  // The compiler's own failure code is passed on, which sets this case apart from the -1 that a
  // task gives when it fails by itself.
  EXPECT_EQ(result->GetResultCode(), compiler::kCompileFailed);
  EXPECT_FALSE(result->HasProgramDatabase());
  const std::vector<std::string> messages = Messages(*result);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "E: Compilation failed.");
  // Not even the private folder is made when there is no code to write.
  EXPECT_TRUE(m_folder->Entries().empty());
}

TEST_F(TaskTest, AnItemWithoutAUniqueIdWritesItsCodeUnderTheNullId) {
  CProbeTask* task = Task("plain-uid");
  Run(*task);
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_EQ(GraphResult(*task)->GetResultCode(), 0);
  // This uid does not have the form of a unique id, so the task's name equals a default-made id,
  // and the file is named after that.
  EXPECT_EQ(task->GetName(), VuskUID());
  EXPECT_TRUE(boost::filesystem::is_regular_file(CodeFile("00000000-0000-0000-0000-000000000000")));
}

TEST_F(TaskTest, PlainOptionsCompileWithTheGraphDefaults) {
  kesh::fwk::SBinarizationOptions plain;
  // Plain options can name a platform but have no program database flag, so the result must come
  // without a database.
  plain.m_platform.m_platform = 10;
  CProbeTask* task = Task(kUid, plain);
  Run(*task);
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_EQ(GraphResult(*task)->GetResultCode(), 0);
  EXPECT_FALSE(GraphResult(*task)->HasProgramDatabase());
}

TEST_F(TaskTest, OptionsAndStampReplacedWhileQueuedAreTheOnesCompiled) {
  CProbeTask* task = Task(kUid, Options(false));
  const kesh::fwk::SOndrelCompilerOptions withDatabase = Options(true);
  // The task was made without a program database. The result has to follow these later options and
  // the later stamp, so neither may be fixed when the task is created.
  task->SetCompilerOptions(&withDatabase);
  const CBinarizationStamp newer(5, 6, 7, 8);
  task->ResetCurrentBinarizationStamp(newer);
  Run(*task);
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_TRUE(GraphResult(*task)->HasProgramDatabase());
  EXPECT_EQ(GraphResult(*task)->GetBinarizationStamp(), newer);
}

TEST_F(TaskTest, AnExceptionFromTheCompilerGivesCodeMinusOneAndNoMessage) {
  // The exception has to stop inside the task: if it escaped OnExecute, the last step would not
  // run and the context would not be given back.
  HookCompile([](int) { throw std::runtime_error("compiler fault"); });
  CProbeTask* task = Task(kUid);
  Run(*task);
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_EQ(GraphResult(*task)->GetResultCode(), -1);
  EXPECT_TRUE(Messages(*GraphResult(*task)).empty());
  EXPECT_TRUE(m_folder->Entries().empty());
}

TEST_F(TaskTest, WithoutAContextTheTaskFailsInsteadOfCrashing) {
  // With no factory left for compounds the manager cannot supply a context, so the task starts its
  // run without one.
  m_manager->UnregisterFactory(datamodel::OndrelType::gCompound);
  kesh::fwk::SOndrelCompilerOptions options = Options(false);
  CProbeTask task(Asset(kUid), &options, kStamp, m_manager.get());
  Run(task);
  ASSERT_NE(GraphResult(task), nullptr);
  EXPECT_EQ(GraphResult(task)->GetResultCode(), -1);
  EXPECT_EQ(Messages(*GraphResult(task)),
            std::vector<std::string>{std::string("E: ") + kApplyMessage});
}

// --- Synchronisation and passes ---

TEST_F(TaskTest, AMasterEditedBeforeTheRunIsResynchronisedFirst) {
  HookCompile();
  CProbeTask* task = Task(kUid);
  // The context is taken before the edit, so its slave is behind by the time OnExecute starts.
  task->OnUIPreExecute();
  Edit(
      [](datamodel::CMasterItemLibrary& library) { library.SetGraph(kUid, Broken(kUid).m_graph); });
  task->OnExecute();
  task->OnUIPostExecute();
  // One compile is enough when the slave is brought up to date first. Compiling the old state
  // would have needed a second pass.
  EXPECT_EQ(m_compiles, 1) << "a pass compiled a slave that was behind";
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_NE(GraphResult(*task)->GetResultCode(), 0) << "the slave did not get the edit";
}

TEST_F(TaskTest, AMasterEditedDuringTheCompileMakesTheTaskCompileAgain) {
  CProbeTask* task = Task(kUid);
  YRSmartPointer<kesh::fwk::IBinarization> firstPass;
  HookCompile([&](int pass) {
    // Edits during the first pass alone. An edit in each pass would make the task compile without
    // end.
    if (pass != 1) return;
    // Keeps a reference to the first pass's result, so it can still be examined after the task has
    // replaced it.
    firstPass = task->GetResult();
    Edit([](datamodel::CMasterItemLibrary& library) {
      library.SetGraph(kUid, Broken(kUid).m_graph);
    });
  });
  Run(*task);
  EXPECT_EQ(m_compiles, 2);
  ASSERT_NE(firstPass.get(), nullptr);
  EXPECT_NE(task->GetResult(), firstPass.get());
  // The first pass compiled the graph from before the edit and succeeded, so the failure of the
  // final result can only come from the second pass.
  EXPECT_EQ(dynamic_cast<CGraphBinarization*>(firstPass.get())->GetResultCode(), 0);
  // AddRef returns the new count: one for firstPass and one just added make 2. A third would mean
  // that the task had kept the old result.
  EXPECT_EQ(firstPass->AddRef(), 2u) << "the task still holds the first pass's result";
  firstPass->Release();
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_NE(GraphResult(*task)->GetResultCode(), 0)
      << "the result delivered is not the last pass's";
}

// Every field of stamp inputs, one text per item and per tool.
std::vector<std::string> Texts(const kesh::fwk::SStampInputs& inputs) {
  std::vector<std::string> texts;
  for (const kesh::fwk::SStampItem& item : inputs.m_items) {
    // One character more than the text itself, for the terminating null.
    char digest[VuskUID::kTextLength + 1];
    item.m_contentDigest.GetStr(digest);
    texts.push_back(item.m_uid + (item.m_hasContent ? " +" : " -") + digest);
  }
  for (const kesh::fwk::SToolVersion& tool : inputs.m_tools) {
    texts.push_back(tool.m_name + " " + std::to_string(tool.m_number));
  }
  return texts;
}

// Beside a valid result, the worker gathers what its stamp hashes from the
// slave of the last pass: what the item's holder says on the UI thread (the
// same closure in the same order), for the master's version the pass
// compiled. A failed compile gathers nothing.
TEST_F(TaskTest, AValidResultComesWithWhatItsStampHashesForTheVersionCompiled) {
  // An outer compound that instances kUid and reads b, which kUid reads too.
  Edit(
      [](datamodel::CMasterItemLibrary& library) { library.AddItem(Outer("outer", kUid, {"b"})); });
  for (const char* uid : {kUid, "outer"}) {
    SCOPED_TRACE(uid);
    CProbeTask* task = Task(uid);
    HookCompile([&](int pass) {
      // The edit forces a second pass, so inputs gathered for the first would carry an outdated
      // version and a different content digest.
      if (pass == 1) SetValue("a", m_compiles + 4.0);
    });
    Run(*task);
    EXPECT_EQ(m_compiles, 2);
    ASSERT_NE(GraphResult(*task), nullptr);
    ASSERT_TRUE(GraphResult(*task)->IsValid());
    const kesh::fwk::SCompiledStampInputs& gathered = task->GetCompiledStampInputs();
    EXPECT_EQ(gathered.m_syncVersion, m_master.GetSyncVersion());

    kesh::fwk::SStampInputs expected;
    // Task has just added its asset, so the last one belongs to this task. Its dependency holder
    // works out the expected inputs independently of the worker.
    auto* holder =
        dynamic_cast<kesh::fwk::IStampInputsSource*>(m_assets.back()->GetDependencyHolder());
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->GetStampInputs(expected));
    // Without this check, two empty lists would compare as equal and prove nothing.
    EXPECT_FALSE(expected.m_items.empty());
    EXPECT_EQ(Texts(gathered.m_inputs), Texts(expected));
  }

  CProbeTask* failed = Task("broken");
  Run(*failed);
  // Version 0 and an empty list are what a caller finds when the compile failed.
  EXPECT_EQ(failed->GetCompiledStampInputs().m_syncVersion, 0u);
  EXPECT_TRUE(failed->GetCompiledStampInputs().m_inputs.m_items.empty());
}

TEST_F(TaskTest, ContextsGivenBackAfterARestartServeTheNextTask) {
  CProbeTask* first = Task(kUid);
  HookCompile([this](int pass) {
    // Makes the first task run two passes, so the context it gives back has been synchronised in
    // the middle of a run.
    if (pass == 1) SetValue("a", 4);
  });
  first->OnUIPreExecute();
  kesh::fwk::IBinarizationContext* context = first->GetBinarizationContext();
  first->OnExecute();
  first->OnUIPostExecute();
  ASSERT_EQ(m_compiles, 2);
  ASSERT_EQ(GraphResult(*first)->GetResultCode(), 0);

  HookCompile();
  CProbeTask* second = Task(kUid);
  second->OnUIPreExecute();
  EXPECT_EQ(second->GetBinarizationContext(), context);
  second->OnExecute();
  second->OnUIPostExecute();
  ASSERT_NE(GraphResult(*second), nullptr);
  EXPECT_EQ(GraphResult(*second)->GetResultCode(), 0)
      << testing::PrintToString(Messages(*GraphResult(*second)));
  // A single pass shows that the returned context was brought in step with the master and needed
  // no repeat.
  EXPECT_EQ(m_compiles, 1);
}

TEST_F(TaskTest, PendingChangesThatNoLongerFitAreDroppedWhenTheTaskStartsAgain) {
  // A pooled context whose pending set fits its slave now, then the master
  // moves on before the run.
  auto* context = new CGraphBinarizationContext(
      m_master, CDBVersionNumber(true, 0, m_master.GetChangeVersion()));
  const std::uint64_t version = m_master.GetSyncVersion();
  // The set runs from the current version to itself, so it holds no step and matches the slave
  // exactly for now.
  context->SetPendingChanges(m_master.GetChanges(version, version));
  // Releasing a context made by hand puts it into the manager's pool, which is how the next task
  // comes to take it.
  m_manager->ReleaseBinarizationContext(context);
  CProbeTask* task = Task(kUid);
  task->OnUIPreExecute();
  ASSERT_EQ(task->GetBinarizationContext(), context);
  ASSERT_NE(context->GetPendingChanges(), nullptr);
  // The master is now one version past the end of the pending set. Applying that set would leave
  // the slave behind, so the task has to synchronise afresh.
  SetValue("b", 5);
  task->OnExecute();
  task->OnUIPostExecute();
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_EQ(GraphResult(*task)->GetResultCode(), 0)
      << testing::PrintToString(Messages(*GraphResult(*task)));
}

TEST_F(TaskTest, ChangesTheSlaveCannotTakeGiveTheSaveAndUndoFailure) {
  SetValue("a", 3);
  const std::uint64_t version = m_master.GetSyncVersion();
  auto* context = new CGraphBinarizationContext(m_master, CDBVersionNumber(true, 0, version));
  // The slave was made at version and the set starts one version earlier, so its starting point
  // does not match the slave's state.
  context->SetPendingChanges(m_master.GetChanges(version - 1, version));  // already in the slave
  m_manager->ReleaseBinarizationContext(context);
  HookCompile();
  CProbeTask* task = Task(kUid);
  Run(*task);
  // The failure comes while the changes are applied, so the compiler is never reached and the
  // message comes from the task.
  EXPECT_EQ(m_compiles, 0);
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_EQ(GraphResult(*task)->GetResultCode(), -1);
  EXPECT_FALSE(GraphResult(*task)->HasProgramDatabase());
  EXPECT_EQ(Messages(*GraphResult(*task)),
            std::vector<std::string>{std::string("E: ") + kUndoMessage});
  EXPECT_STREQ(
      compiler::UndoAfterCommitException().what(),
      "Tried doing undo after a commit on the MasterItemLibrary; SlaveItemLibrary must be reset");
}

// --- Aborts ---

TEST_F(TaskTest, ATaskAbortedBeforeItsRunMakesNoResult) {
  HookCompile();
  CProbeTask* task = Task(kUid);
  task->OnUIPreExecute();
  // The abort falls between taking the context and compiling. The remaining steps still run, and
  // the last one must give the context back although nothing was compiled.
  task->OnAbort();
  task->OnExecute();
  task->OnUIPostExecute();
  EXPECT_EQ(task->GetResult(), nullptr);
  EXPECT_EQ(m_compiles, 0);
  EXPECT_EQ(task->GetBinarizationContext(), nullptr);
  EXPECT_TRUE(m_folder->Entries().empty());
}

TEST_F(TaskTest, AnAbortDuringTheCompileStopsItAndKeepsLaterPassesFromCompiling) {
  struct SCase {
    const char* what;
    bool editToo;
  };
  for (const SCase& c : {SCase{"abort only", false}, SCase{"abort and edit", true}}) {
    SCOPED_TRACE(c.what);
    CProbeTask* task = Task(kUid);
    // The abort arrives from inside the running compile, through the same call another thread
    // would use. The hook refers to this turn's task and case, and is set anew for the next turn.
    HookCompile([&](int) {
      task->OnAbort();
      if (c.editToo) SetValue("a", 9);
    });
    Run(*task);
    // With the edit the master is ahead and a further pass begins, but that pass must stop before
    // it reaches the compiler, so the count stays at 1 in both cases.
    EXPECT_EQ(m_compiles, 1);
    EXPECT_TRUE(m_folder->Entries().empty());
    if (c.editToo) {
      EXPECT_EQ(task->GetResult(), nullptr) << "the last pass began aborted and makes no result";
    } else {
      ASSERT_NE(GraphResult(*task), nullptr);
      // Without an edit no further pass follows, so the result of the interrupted one stays,
      // marked as aborted.
      EXPECT_EQ(GraphResult(*task)->GetResultCode(), compiler::kCompileAborted);
    }
  }
}

// --- The code file ---

// Something put at a path before a compile, by a test as another user would.
struct SPlanted {
  const char* what;
  // Changing a file's owner takes root rights, so these cases are skipped for other users.
  bool needsRoot;  // to give it to another user
  std::function<void(const boost::filesystem::path&)> plant;
};

TEST_F(TaskTest, WhatIsPlantedUnderTheCodeFileNameIsReplacedNotWrittenThrough) {
  namespace fs = boost::filesystem;
  // Lies outside the private folder, so writing through a planted link would change its text
  // without adding an entry next to the code file.
  const fs::path victim = m_folder->Path() / "victim";
  const SPlanted cases[] = {
      {"a symbolic link", false, [&](const fs::path& at) { fs::create_symlink(victim, at); }},
      {"a second name of another file", false,
       [&](const fs::path& at) { fs::create_hard_link(victim, at); }},
      {"a pipe", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"another user's file", true,
       [](const fs::path& at) {
         { std::ofstream(at.string()) << "theirs"; }
         ASSERT_EQ(::chown(at.c_str(), 4321, 4321), 0);
       }},
  };
  // The folder has to exist with the right mode before anything can be planted in it, or the task
  // would refuse it for another reason.
  MakePrivateFolder();
  for (const SPlanted& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    { std::ofstream(victim.string()) << "precious"; }
    c.plant(CodeFile());
    CProbeTask* task = Task(kUid);
    Run(*task);
    ASSERT_NE(GraphResult(*task), nullptr);
    ASSERT_EQ(GraphResult(*task)->GetResultCode(), 0);
    EXPECT_EQ(ReadFile(victim), "precious");
    // symlink_status does not follow a link, so a link to a regular file is not mistaken for one.
    // Reading a pipe that was still in place would block the test.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(CodeFile())));  // before it is read
    // A count of 2 would mean that the name still leads to the victim's data. Truncating and
    // rewriting in place would leave it so.
    EXPECT_EQ(fs::hard_link_count(CodeFile()), 1u);
    EXPECT_EQ(ReadFile(CodeFile()), std::string(GraphResult(*task)->GetBlock()->Bytes(),
                                                GraphResult(*task)->GetBlock()->Length()));
    EXPECT_EQ(PrivateEntryCount(), 1u) << "a temporary file was left behind";
    // Both are removed because the next case needs the code file's name free and a victim with
    // fresh content.
    fs::remove(CodeFile());
    fs::remove(victim);
  }
}

TEST_F(TaskTest, AnOwnCodeFileIsRewrittenWholeInPlace) {
  const std::string stale(100000, 'x');  // longer than any code: nothing of it may remain
  MakePrivateFolder();
  { std::ofstream(CodeFile().string()) << stale; }
  CProbeTask* task = Task(kUid);
  Run(*task);
  ASSERT_NE(GraphResult(*task), nullptr);
  ASSERT_EQ(GraphResult(*task)->GetResultCode(), 0);
  EXPECT_EQ(ReadFile(CodeFile()), std::string(GraphResult(*task)->GetBlock()->Bytes(),
                                              GraphResult(*task)->GetBlock()->Length()));
  // A leftover temporary file would show as a second entry.
  EXPECT_EQ(PrivateEntryCount(), 1u);
}

TEST_F(TaskTest, ATemporaryFolderWithAPercentSignStillGetsTheCodeFile) {
  // Percent signs have a meaning in format strings and in the patterns of unique_path, so this
  // path breaks any code that passes a folder name through either of them.
  const boost::filesystem::path odd = m_folder->Path() / "100%s %1%";
  boost::filesystem::create_directory(odd);
  ::setenv("TMPDIR", odd.c_str(), 1);
  CProbeTask* task = Task(kUid);
  Run(*task);
  ASSERT_NE(GraphResult(*task), nullptr);
  EXPECT_EQ(GraphResult(*task)->GetResultCode(), 0)
      << testing::PrintToString(Messages(*GraphResult(*task)));
  // TMPDIR now points to the odd folder, so the private folder is expected there under its usual
  // name and not directly in the fixture's folder.
  EXPECT_TRUE(boost::filesystem::is_regular_file(odd / PrivateFolder().filename() /
                                                 (std::string(kUid) + ".bin")));
}

TEST_F(TaskTest, TheCodeFileGoesIntoAPrivateFolderOfMode0700) {
  // With this mask mkdir alone would create a folder without any permissions, so the mode has to
  // be set in a separate step. The mask belongs to the whole process and is put back before the
  // first check that could leave the test.
  const mode_t umask = ::umask(0777);  // the folder's mode must not depend on the umask
  CProbeTask* task = Task(kUid);
  Run(*task);
  ::umask(umask);
  ASSERT_NE(GraphResult(*task), nullptr);
  ASSERT_EQ(GraphResult(*task)->GetResultCode(), 0);
  struct stat info;
  // lstat looks at the entry itself, so a link to a folder would fail the check below.
  ASSERT_EQ(::lstat(PrivateFolder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask 07777 takes in the set-id and sticky bits too, so none of them may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(m_folder->Entries(), std::vector<std::string>{PrivateFolder().filename().string()});
  EXPECT_EQ(ReadFile(CodeFile()), std::string(GraphResult(*task)->GetBlock()->Bytes(),
                                              GraphResult(*task)->GetBlock()->Length()));
}

// A private folder that is not private is refused: the compile succeeds,
// and nothing is written into it, through it or beside it.
TEST_F(TaskTest, APrivateFolderThatIsNotPrivateIsRefusedAndNothingIsWritten) {
  namespace fs = boost::filesystem;
  const fs::path elsewhere = m_folder->Path() / "elsewhere";
  const SPlanted cases[] = {
      {"owned by another user", true,
       [](const fs::path& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       }},
      {"open to others", false,
       [](const fs::path& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         // Set in a separate call because the mode given to mkdir is reduced by the umask, while
         // chmod gives exactly 0755.
         ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
       }},
      {"a link to a private folder", false,
       [&](const fs::path& at) {
         // The target meets the conditions for a private folder by itself, which leaves the link
         // as the sole reason to refuse.
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         fs::create_symlink(elsewhere, at);
       }},
      {"a file", false, [](const fs::path& at) { std::ofstream(at.string()) << "not a folder"; }},
  };
  for (const SPlanted& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    c.plant(PrivateFolder());
    // Listed after planting, so any entry the task adds beside the planted one shows as a
    // difference.
    const std::vector<std::string> before = m_folder->Entries();
    CProbeTask* task = Task(kUid);
    Run(*task);
    ASSERT_NE(GraphResult(*task), nullptr);
    // The code file is a by-product: failing to write it must not turn a good compile into a
    // failed one.
    EXPECT_EQ(GraphResult(*task)->GetResultCode(), 0);
    EXPECT_EQ(m_folder->Entries(), before);
    // This follows a link, so in the link case the entries counted are those of the folder it
    // points to. The planted file is no folder and has nothing to count.
    if (fs::is_directory(PrivateFolder())) {
      EXPECT_EQ(PrivateEntryCount(), 0u);
    }
    // Clears the whole temporary folder, including the link's target, so the next case can plant
    // under the same name.
    for (const std::string& entry : m_folder->Entries()) fs::remove_all(m_folder->Path() / entry);
  }
}

// --- Threads ---

// Workers compile while the test thread, as the UI thread, keeps editing the
// master. Each worker is held inside its first compile until an edit has
// been made, so every task must compile again; the edits then go on for a
// while and stop, and every task must end in step with the master.
TEST_F(TaskTest, WorkersCompileWhileTheUIThreadEditsTheMaster) {
  constexpr int kWorkers = 4;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool edited = false;
  HookCompile([&](int) {
    std::unique_lock<std::mutex> lock(mutex);
    // Passes that start after the edit go straight through, so later compiles are not held up.
    if (edited) return;
    ++inside;
    // Wakes the test thread, which waits on the same condition variable for all workers to arrive.
    // Waiting below releases the mutex, so the other workers can come in.
    changed.notify_all();
    changed.wait(lock, [&] { return edited; });
  });

  std::vector<CProbeTask*> tasks;
  for (int i = 0; i < kWorkers; ++i) {
    tasks.push_back(Task(kUid, Options(i % 2 == 0)));
    // Contexts are taken on the test thread before any worker starts. A taken context has left the
    // pool, so no two tasks share a slave.
    tasks.back()->OnUIPreExecute();
  }
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (CProbeTask* task : tasks) {
    workers.emplace_back([task, &finished] {
      task->OnExecute();
      ++finished;
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Holds the edit back until all four workers are inside their first compile. A worker that
    // arrived later would already see the edit and need just one pass.
    changed.wait(lock, [&] { return inside == kWorkers; });
  }
  // Made before the workers are let go, so the first pass of every task is out of date when it
  // ends.
  SetValue("a", 100);
  const std::uint64_t afterEdit = m_master.GetSyncVersion();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so a worker cannot test the flag, miss the change and then sleep
    // through the notification.
    edited = true;
  }
  changed.notify_all();
  // Stops after 200 edits at the latest, or sooner once all workers are done. The tasks can settle
  // only when the edits end, since each edit may cause another pass.
  for (int i = 0; i < 200 && finished < kWorkers; ++i) SetValue("b", i);
  // The threads use the mutex, the flags and the tasks of this function, so they must have ended
  // before the results are read.
  for (std::thread& worker : workers) worker.join();

  // Four workers with at least two passes each give 8 or more. The later edits may add passes, so
  // no exact number can be expected.
  EXPECT_GE(m_compiles, 2 * kWorkers);
  for (CProbeTask* task : tasks) {
    // Read before OnUIPostExecute, which gives the context back and leaves the task without one.
    auto* context = static_cast<CGraphBinarizationContext*>(task->GetBinarizationContext());
    EXPECT_GE(context->GetSlave().GetSyncVersion(), afterEdit) << "compiled without the edit";
    task->OnUIPostExecute();
    ASSERT_NE(GraphResult(*task), nullptr);
    EXPECT_EQ(GraphResult(*task)->GetResultCode(), 0);
  }
}

}  // namespace
