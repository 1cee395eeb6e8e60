/*
 * Checks how a context is picked from a pool, how cache file names are built, and how compile
 * results pass through a byte stream. The fixture keeps one compound in a master library; renaming
 * it varies the cache name, and retagging it moves the library's version. Acquiring a pooled
 * context takes it out of the pool, so the tests own what they acquire and the fixture deletes
 * what is left. A context carries both a claimed version and a slave library with a version of its
 * own, and several tests set the two apart on purpose.
 */
#include "graph/graph_binarization_factory.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "assetdb/db_object_id.h"
#include "assets/closure_compound_asset.h"
#include "framework/binarization_options.h"
#include "framework/byte_stream.h"
#include "framework/graph_binarization_reader.h"
#include "graph/cache_name.h"
#include "graph/graph_binarization_task.h"
#include "graph_test_support.h"
#include "results/base_binarization.h"
#include "results/graph_binarization.h"
#include "tasks/compilation_context.h"

namespace {

using namespace graphtest;
using compiler::CGraphBinarizationContext;
using compiler::OndrelBinarizationFactory;
using kesh::fwk::BinarizationContextPool;
using kesh::fwk::CBinarizationStamp;
using kesh::fwk::CDBVersionNumber;

// In little-endian memory these words are the bytes 01, 02, 03 and so on up to 10 in hexadecimal,
// so a swapped byte or word would show in the id text.
const CBinarizationStamp kStamp(0x04030201u, 0x08070605u, 0x0c0b0a09u, 0x100f0e0du);

// Copies the four words as raw memory into an id and prints that, which gives the expected text
// without going through MakeCacheName.
std::string IdText(const CBinarizationStamp& stamp) {
  VuskUID id;
  std::memcpy(id.Bytes(), stamp.m_words, 16);
  return mox4::DbObjectId(id).GetStr();
}

// The base option type has no program database flag, and cache names made from it have neither the
// database part nor the language part.
kesh::fwk::SBinarizationOptions PlainOptions(int platform) {
  kesh::fwk::SBinarizationOptions options;
  options.m_platform.m_platform = platform;
  return options;
}

kesh::fwk::SOndrelCompilerOptions GraphOptions(int platform, bool programDatabase) {
  kesh::fwk::SOndrelCompilerOptions options;
  options.m_platform.m_platform = platform;
  options.m_generateProgramDatabase = programDatabase;
  return options;
}

// Undoes the encoding of an item name (for checking that it is reversible).
std::string Decode(const std::string& encoded) {
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // An escape needs two characters after the percent sign; nearer the end the sign is copied as
    // it is. In "a%2Fb" the sign at index 1 becomes a slash, i moves to 3, and the loop goes on
    // with b at index 4.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      name += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += encoded[i];
    }
  }
  return name;
}

class FactoryTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The item keeps the uid "ground" through every rename, so the tests can go on addressing it.
    // More edits here would raise the starting version, and EditUntil(4) fails if the library is
    // already past 4.
    m_library->AddItem(Scale("ground", {}));
    m_library->RenameItem("ground", "Ground");
  }
  void TearDown() override {
    // The pool holds raw pointers. Contexts taken by a test have left it, so this deletes the
    // remaining ones and nothing twice.
    for (auto& entry : m_pool) delete entry.second;
  }

  // Changes the item in the library before asking for the name, so the new name stays in place for
  // later calls in the same test.
  std::string CacheName(const std::string& itemName,
                        const kesh::fwk::SBinarizationOptions& options) {
    m_library->RenameItem("ground", itemName);
    return m_factory.MakeCacheName(m_master, CompoundId("ground"), &options, kStamp);
  }

  // A pooled context of the master whose version is set by hand.
  CGraphBinarizationContext* Pooled(const CDBVersionNumber& version) {
    // The slave is made from the master as it stands now, whatever version is claimed afterwards.
    // A context can thus claim version 5 while its slave is really at 9.
    auto* context = new CGraphBinarizationContext(m_master, CDBVersionNumber());
    context->SetVersion(version);
    m_pool.emplace(m_master, context);
    return context;
  }

  // Edits until the change (and sync) version of the master is target.
  void EditUntil(std::uint64_t target) {
    while (m_master.GetChangeVersion() < target) {
      // The current version is part of the tag, so the text differs from one edit to the next.
      m_library->SetTags("ground", "t" + std::to_string(m_master.GetChangeVersion()));
    }
    // Fails when the library was already past target at the call, since the loop then makes no
    // edit at all.
    ASSERT_EQ(m_master.GetSyncVersion(), target);
  }

  OndrelBinarizationFactory m_factory;
  // One master can have several entries here, and their order of insertion matters when two
  // versions tie.
  BinarizationContextPool m_pool;
};

// --- Platform names and cache names ---

TEST(PlatformNameTest, TableAndUnknownValues) {
  const char* const expected[] = {"Win32",
                                  "Win64",
                                  "Xbox",
                                  "Xbox360",
                                  "PS2",
                                  "PS3_PPU",
                                  "PS3_SPU",
                                  "PSP",
                                  "Linux32",
                                  "Linux64",
                                  "GCN",
                                  "Wii",
                                  "FreeBSD32",
                                  "FreeBSD64",
                                  "MacOSX32_PowerPC",
                                  "MacOSX32_Intel",
                                  "MacOSX64_Intel",
                                  "PSP2",
                                  "Apple_iOS",
                                  "CYGWIN32",
                                  "CYGWIN64"};
  // Platform values start at 1 and the table at 0: value 1 is Win32 at index 0, and value 21 is
  // CYGWIN64 at index 20.
  for (int value = 1; value <= 21; ++value) {
    EXPECT_STREQ(compiler::PlatformName(value), expected[value - 1]) << value;
  }
  // Takes the neighbours of the table, 0 and 22, and both ends of int. The smallest int has no
  // predecessor, so the range must be checked before 1 is subtracted for an index.
  for (int value : {0, 22, -1, -2147483647 - 1, 2147483647}) {
    EXPECT_STREQ(compiler::PlatformName(value), "Unknown") << value;
  }
}

TEST_F(FactoryTest, CacheNamesHaveTheDocumentedForm) {
  const std::string id = IdText(kStamp);
  EXPECT_EQ(CacheName("Ground", PlainOptions(2)), "COMPOUND_Ground_Win64_" + id);
  const std::string language =
      compiler::TargetLanguage::ToShortString(compiler::TargetLanguage::kVM);
  EXPECT_EQ(CacheName("Ground", GraphOptions(2, true)),
            "COMPOUND_Ground_Win64_P_" + language + "_" + id);
  // Without a program database the letter P is missing but its separator stays, hence two
  // underscores in a row. The two settings therefore never share a cache file.
  EXPECT_EQ(CacheName("Ground", GraphOptions(2, false)),
            "COMPOUND_Ground_Win64__" + language + "_" + id);
  // Values just outside the platform table still give a usable name, with Unknown in the
  // platform's place.
  EXPECT_EQ(CacheName("Ground", PlainOptions(0)), "COMPOUND_Ground_Unknown_" + id);
  EXPECT_EQ(CacheName("Ground", PlainOptions(22)), "COMPOUND_Ground_Unknown_" + id);
  // Letters, digits, "_", "-" and spaces are kept as they are.
  EXPECT_EQ(CacheName("My item-2_b", PlainOptions(10)), "COMPOUND_My item-2_b_Linux64_" + id);
}

TEST_F(FactoryTest, HostileItemNamesStayOnePlainFileNameInsideTheFolder) {
  // Several entries differ only near their end, such as 300 letters with and without a final b, so
  // cutting alone would make them equal. Explicit lengths keep the null byte inside "nul\0x",
  // where a plain C string would stop.
  const std::vector<std::string> names = {"a/b",
                                          "../../etc/passwd",
                                          ".",
                                          "..",
                                          "/",
                                          "a\\b",
                                          "line\nbreak",
                                          std::string("nul\0x", 5),
                                          std::string("\x01\x1f\x7f", 3),
                                          "100%",
                                          "%2F",
                                          "~",
                                          "caf\xc3\xa9",
                                          "",
                                          std::string(300, 'a'),
                                          std::string(300, 'a') + "b",
                                          std::string(200, '/'),
                                          std::string(199, '/') + ".",
                                          std::string(118, 'a') + "/",
                                          std::string(119, 'a') + "/"};
  CTemporaryFolder folder;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    // The name of platform 17, MacOSX64_Intel, together with the database and language parts gives
    // a long tail, which puts the length check below under real strain.
    const std::string file = CacheName(name, GraphOptions(17, true)) + ".bin";
    SCOPED_TRACE(testing::Message() << "name of " << name.size() << " bytes: " << file);
    EXPECT_TRUE(seen.insert(file).second) << "two names share a file name";
    // Leaves room for a temporary suffix of seven characters within the usual limit of 255 bytes
    // for a file name, so the name itself may take at most 248.
    EXPECT_LE(file.size() + std::strlen(".XXXXXX"), 255u);
    for (char c : file) {
      EXPECT_FALSE(c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
    }
    // The name names one plain file in the folder, whatever it held.
    const boost::filesystem::path path = folder.Path() / file;
    // A separator that survived the encoding would move the parent away from the folder.
    EXPECT_EQ(path.parent_path(), folder.Path());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << std::strerror(errno);
    std::fclose(out);
    EXPECT_TRUE(boost::filesystem::is_regular_file(path));
  }
  // Counts on disk what the set checked in memory: had two names led to the same file, there would
  // be fewer entries than names.
  EXPECT_EQ(folder.Entries().size(), names.size());
}

TEST(CacheNameEncodingTest, ShortNamesEncodeReversiblyAndLongOnesAreCutWithADigest) {
  for (const std::string& name : {std::string("a/b"), std::string("..\n%~"),
                                  std::string("nul\0x", 5), std::string(40, '.')}) {
    const std::string encoded = compiler::EncodeItemNameForFile(name);
    EXPECT_EQ(Decode(encoded), name);
    // A bare tilde marks the start of the digest in a cut name. One that belongs to the item name
    // has to be escaped, or a whole name could look like a cut one.
    EXPECT_EQ(encoded.find('~'), std::string::npos);
  }
  const std::string longName(500, 'x');
  const std::string cut = compiler::EncodeItemNameForFile(longName);
  EXPECT_LE(cut.size(), compiler::kMaxEncodedItemName);
  // A cut name is the kept part, a tilde and a digest of kTextLength characters, which fixes the
  // position of the last tilde.
  EXPECT_EQ(cut.rfind('~'), cut.size() - 1 - VuskUID::kTextLength);
  // The two names differ only beyond the cut, so the digest has to cover the full name and not
  // just the kept part.
  EXPECT_NE(cut, compiler::EncodeItemNameForFile(longName + "y"));
  // A cut never ends in the middle of an escape.
  for (std::size_t plain = 70; plain <= 83; ++plain) {
    // Moving the first escape one character at a time, over 14 starting positions, brings the cut
    // to all three places within a three-character escape.
    const std::string encoded =
        compiler::EncodeItemNameForFile(std::string(plain, 'a') + std::string(60, '/'));
    const std::string kept = encoded.substr(0, encoded.rfind('~'));
    // The letters take up plain characters and each kept slash takes three. With 70 letters and a
    // kept part of 82 characters, 12 / 3 gives 4 slashes.
    EXPECT_EQ(Decode(kept), std::string(plain, 'a') + std::string((kept.size() - plain) / 3, '/'))
        << plain;
    // The division above rounds down, so a leftover of one or two characters from a split escape
    // is checked for separately.
    EXPECT_EQ((kept.size() - plain) % 3, 0u) << plain;
  }
  // The longest name kept whole is kept whole.
  const std::string longest(compiler::kMaxEncodedItemName, 'q');
  EXPECT_EQ(compiler::EncodeItemNameForFile(longest), longest);
}

// --- Contexts ---

TEST_F(FactoryTest, NoEligibleContextMakesANewOneAndLeavesThePool) {
  // The pool is still empty, so a context has to be made. Its claimed counter and its slave must
  // both stand at the version reached here.
  EditUntil(6);
  std::unique_ptr<kesh::fwk::IBinarizationContext> fresh(
      m_factory.AcquireBinarizationContext(m_pool, m_master));
  auto* context = dynamic_cast<CGraphBinarizationContext*>(fresh.get());
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->GetVersion().m_isValid);
  EXPECT_EQ(context->GetVersion().m_generation, 0);
  EXPECT_EQ(context->GetVersion().m_counter, 6u);
  EXPECT_EQ(context->GetSlave().GetSyncVersion(), 6u);

  // Contexts that claim to be ahead of the library, of another kind, or of
  // another library are never taken.
  Pooled({true, 0, 7});
  // Generation 1 is ahead of the library's generation 0, although its counter is lower. The
  // counter alone must not make this context eligible.
  Pooled({true, 1, 0});
  m_pool.emplace(m_master, new compiler::CAsyncBinarizationContext(m_master));
  auto other = datamodel::CMasterItemLibrary::Create("other");
  datamodel::MasterItemLibraryAccessor otherMaster(other);
  m_pool.emplace(otherMaster, new CGraphBinarizationContext(otherMaster, CDBVersionNumber()));
  // The copy holds the same pointers, so comparing it later shows that no entry was removed, added
  // or exchanged.
  const BinarizationContextPool before = m_pool;
  std::unique_ptr<kesh::fwk::IBinarizationContext> made(
      m_factory.AcquireBinarizationContext(m_pool, m_master));
  EXPECT_EQ(m_pool, before);
  for (const auto& entry : m_pool) EXPECT_NE(entry.second, made.get());
}

TEST_F(FactoryTest, TheNewestEligibleContextIsTakenAndBroughtUpToDate) {
  EditUntil(9);
  CGraphBinarizationContext* at5 = Pooled({true, 0, 5});
  CGraphBinarizationContext* at7 = Pooled({true, 0, 7});
  // Both slaves were made after the edits and already stand at 9; the claims of 5 and 7 are what
  // the choice goes by. A slave in step with the master is what lets the factory prepare a change
  // set instead of a resync.
  ASSERT_EQ(at7->GetSlave().GetSyncVersion(), m_master.GetSyncVersion());

  kesh::fwk::IBinarizationContext* taken = m_factory.AcquireBinarizationContext(m_pool, m_master);
  // Takes ownership at once, since the context is no longer in the pool and TearDown would not
  // delete it if a check below returned early.
  std::unique_ptr<kesh::fwk::IBinarizationContext> owner(taken);
  EXPECT_EQ(taken, at7);
  ASSERT_NE(at7->GetPendingChanges(), nullptr);
  // The change set starts at the claimed version and ends at the library's, 7 to 9 here, and the
  // context then claims 9.
  EXPECT_EQ(at7->GetPendingChanges()->GetFromVersion(), 7u);
  EXPECT_EQ(at7->GetPendingChanges()->GetToVersion(), 9u);
  EXPECT_TRUE(at7->GetVersion().m_isValid);
  EXPECT_EQ(at7->GetVersion().m_generation, 0);
  EXPECT_EQ(at7->GetVersion().m_counter, 9u);
  EXPECT_FALSE(at7->IsResyncPending());
  ASSERT_EQ(m_pool.size(), 1u);
  EXPECT_EQ(m_pool.begin()->second, at5);
}

TEST_F(FactoryTest, ChoiceRules) {
  EditUntil(9);
  struct SCase {
    const char* what;
    CDBVersionNumber first;
    CDBVersionNumber second;
    int chosen;  // 0 or 1
  };
  // Versions are written as validity, generation and counter, and the library stands at generation
  // 0, counter 9. Validity is compared first, then generation, then counter: {true, 0, 2} beats
  // {true, -1, 9} despite its lower counter.
  const SCase cases[] = {
      {"valid beats not valid", {false, 0, 9}, {true, 0, 1}, 1},
      {"valid beats not valid (first)", {true, -5, 0}, {false, 0, 9}, 0},
      {"greater generation", {true, -1, 9}, {true, 0, 2}, 1},
      {"greater counter", {true, 0, 8}, {true, 0, 3}, 0},
      {"tie keeps the earlier", {true, 0, 4}, {true, 0, 4}, 0},
      {"tie of not valid keeps the earlier", {false, 3, 1}, {false, 3, 1}, 0},
      {"ahead is not eligible", {true, 0, 10}, {true, 0, 1}, 1},
  };
  for (const SCase& c : cases) {
    // A braced list is evaluated from left to right, so the first version is pooled first. The tie
    // cases depend on that order.
    CGraphBinarizationContext* contexts[] = {Pooled(c.first), Pooled(c.second)};
    std::unique_ptr<kesh::fwk::IBinarizationContext> taken(
        m_factory.AcquireBinarizationContext(m_pool, m_master));
    EXPECT_EQ(taken.get(), contexts[c.chosen]) << c.what;
    EXPECT_EQ(m_pool.size(), 1u) << c.what;
    EXPECT_EQ(m_pool.begin()->second, contexts[1 - c.chosen]) << c.what;
    // Every taken context leaves at the library's current version.
    auto* graph = static_cast<CGraphBinarizationContext*>(taken.get());
    EXPECT_TRUE(graph->GetVersion().m_isValid) << c.what;
    EXPECT_EQ(graph->GetVersion().m_generation, 0) << c.what;
    EXPECT_EQ(graph->GetVersion().m_counter, 9u) << c.what;
    // Deletes the context that was not chosen, so that the next case starts from an empty pool and
    // chooses between its own two.
    for (auto& entry : m_pool) delete entry.second;
    m_pool.clear();
  }
}

TEST_F(FactoryTest, AContextWhoseSlaveIsBehindIsResynchronised) {
  EditUntil(4);
  CGraphBinarizationContext* context = Pooled({true, 0, 4});
  // The context was made at version 4, and this edit leaves its slave one version behind the
  // master.
  EditUntil(5);
  std::unique_ptr<kesh::fwk::IBinarizationContext> taken(
      m_factory.AcquireBinarizationContext(m_pool, m_master));
  ASSERT_EQ(taken.get(), context);
  EXPECT_TRUE(context->IsResyncPending());
  EXPECT_EQ(context->GetVersion().m_counter, 5u);
  EXPECT_EQ(context->GetPendingChanges(), nullptr) << "a resync needs no change set";

  // Even a version that claims to be current does not hide a slave behind.
  CGraphBinarizationContext* current = Pooled({true, 0, 6});
  // This context was made at version 5 but claims 6. After the edit the claim matches the library
  // while the slave is still at 5, so the slave's own version has to be looked at.
  EditUntil(6);
  std::unique_ptr<kesh::fwk::IBinarizationContext> second(
      m_factory.AcquireBinarizationContext(m_pool, m_master));
  ASSERT_EQ(second.get(), current);
  EXPECT_TRUE(current->IsResyncPending());
}

// --- The other operations ---

TEST_F(FactoryTest, HoldersTasksDependenciesAndItems) {
  std::unique_ptr<kesh::fwk::IAssetDependencyHolder> holder(m_factory.CreateDependencyHolder());
  EXPECT_NE(dynamic_cast<compiler::CBinarizationClosureItemLibraryCompoundAsset*>(holder.get()),
            nullptr);

  // The list starts with entries in it to show that the call empties it and does not merely add
  // nothing.
  std::vector<datamodel::ItemID> dependencies = {CompoundId("ground"), ValueId("x")};
  m_factory.GetDependencies(m_master, CompoundId("ground"), dependencies);
  EXPECT_TRUE(dependencies.empty());

  const kesh::fwk::SOndrelCompilerOptions options = GraphOptions(3, true);
  std::unique_ptr<kesh::fwk::IThreadPoolTask> task(
      m_factory.CreateTask(nullptr, &options, kStamp, nullptr));
  auto* graphTask = dynamic_cast<compiler::CGraphBinarizationTask*>(task.get());
  ASSERT_NE(graphTask, nullptr);
  EXPECT_EQ(graphTask->GetCurrentBinarizationStamp(), kStamp);
  ASSERT_NE(graphTask->GetBinarizationOptions(), &options) << "the task keeps the caller's options";
  auto* kept =
      dynamic_cast<const kesh::fwk::SOndrelCompilerOptions*>(graphTask->GetBinarizationOptions());
  // The task's copy must keep the derived type. A copy of the base part alone would lose the
  // program database flag.
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->m_generateProgramDatabase);
  EXPECT_EQ(kept->m_platform.m_platform, 3);
  EXPECT_EQ(graphTask->GetResult(), nullptr);

  // A value and a default-made id are accepted as well as a compound, so callers cannot use this
  // to tell kinds apart.
  for (const datamodel::ItemID& item : {CompoundId("ground"), ValueId("x"), datamodel::ItemID()}) {
    EXPECT_TRUE(m_factory.SupportsItem(item));
  }
}

TEST_F(FactoryTest, StreamsRoundTripGraphBinarizationsOnly) {
  YRSmartPointer<kesh::fwk::IBinarization> original =
      YRSmartPointer<kesh::fwk::IBinarization>::Adopt(new compiler::CGraphBinarization(kStamp));
  auto* graph = static_cast<compiler::CGraphBinarization*>(original.get());
  graph->GetResultCode() = 0;
  graph->SetTargetLanguage(compiler::TargetLanguage::kVM);
  std::memcpy(graph->GetCodeStorage().AllocateChunk(5, 4, 0), "code!", 5);

  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream out(bytes);
  m_factory.WriteToStream(original.get(), out);
  ASSERT_FALSE(bytes.empty());

  kesh::fwk::ByteInputStream in(bytes);
  const CBinarizationStamp otherStamp(9, 9, 9, 9);
  YRSmartPointer<kesh::fwk::IBinarization> read = m_factory.CreateFromStream(in, otherStamp);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_TRUE(read->IsValid());
  EXPECT_EQ(read->GetBinarizationStamp(), kStamp) << "the stamp argument replaced the stream's";
  EXPECT_EQ(std::string(read->GetBlock()->Bytes(), read->GetBlock()->Length()), "code!");
  // AddRef returns the new count, so 2 means that one reference existed before. The Release that
  // follows restores it.
  EXPECT_EQ(read->AddRef(), 2u) << "the pointer does not hold the only reference";
  read->Release();
  std::vector<unsigned char> again;
  kesh::fwk::ByteOutputStream outAgain(again);
  m_factory.WriteToStream(read.get(), outAgain);
  // Writing the result that was read must give the same bytes, which also covers fields not
  // compared one by one above.
  EXPECT_EQ(again, bytes);

  // A stream cut before the result code still gives a result, one that is
  // not valid.
  std::vector<unsigned char> shortBytes(bytes.begin(), bytes.begin() + 6);
  // Six bytes end inside the eight-byte code length, so not even the first field is complete.
  kesh::fwk::ByteInputStream shortIn(shortBytes);
  YRSmartPointer<kesh::fwk::IBinarization> damaged = m_factory.CreateFromStream(shortIn, kStamp);
  ASSERT_NE(damaged.get(), nullptr);
  EXPECT_FALSE(damaged->IsValid());

  // Other kinds of binarization, and none, write nothing.
  YRSmartPointer<kesh::fwk::IBinarization> base =
      YRSmartPointer<kesh::fwk::IBinarization>::Adopt(new compiler::CBaseBinarization(kStamp));
  std::vector<unsigned char> nothing;
  kesh::fwk::ByteOutputStream outNothing(nothing);
  m_factory.WriteToStream(base.get(), outNothing);
  m_factory.WriteToStream(nullptr, outNothing);
  // Both calls share one output, so a single byte from either of them would show.
  EXPECT_TRUE(nothing.empty());
}

TEST_F(FactoryTest, TheReaderSaysWhereAStreamStoppedAndKeepsWhatItRead) {
  auto original =
      YRSmartPointer<compiler::CGraphBinarization>::Adopt(new compiler::CGraphBinarization(kStamp));
  original->GetResultCode() = 0;
  std::memcpy(original->GetCodeStorage().AllocateChunk(5, 4, 0), "code!", 5);
  std::vector<unsigned char> bytes;
  kesh::fwk::ByteOutputStream out(bytes);
  m_factory.WriteToStream(original.get(), out);
  // The factory is used through its reader interface here, which returns a status where
  // CreateFromStream returns just the result.
  kesh::fwk::IGraphBinarizationReader& reader = m_factory;

  kesh::fwk::ByteInputStream in(bytes);
  YRSmartPointer<kesh::fwk::IGraphBinarization> whole;
  EXPECT_EQ(reader.ReadGraphBinarization(in, whole), 0);
  ASSERT_NE(whole.get(), nullptr);
  // Ending exactly at the last byte shows that the reader consumed the stream in full, with
  // nothing left over.
  EXPECT_EQ(in.GetPosition(), bytes.size());
  EXPECT_TRUE(whole->IsValid());
  EXPECT_EQ(whole->GetResultCode(), 0);
  EXPECT_EQ(whole->GetCodeLength(), 5u);
  EXPECT_EQ(whole->GetBinarizationStamp(), kStamp);

  // Cut right before the result code (code length, five bytes, language):
  // the code read stays, though the result is not valid.
  const std::size_t cut = 8 + 5 + 4;
  // 8 + 5 + 4 is 17 bytes, which ends on a field boundary: the fields before it are whole and the
  // result code is missing entirely.
  std::vector<unsigned char> shortBytes(bytes.begin(), bytes.begin() + cut);
  kesh::fwk::ByteInputStream shortIn(shortBytes);
  YRSmartPointer<kesh::fwk::IGraphBinarization> damaged;
  EXPECT_EQ(reader.ReadGraphBinarization(shortIn, damaged), -1);
  ASSERT_NE(damaged.get(), nullptr);
  EXPECT_EQ(shortIn.GetPosition(), cut);
  EXPECT_FALSE(damaged->IsValid());
  // The five code bytes are held and counted below, but an invalid result gives out no block, so
  // callers cannot pick up code from a damaged stream.
  EXPECT_EQ(damaged->GetBlock(), nullptr);
  EXPECT_EQ(damaged->GetResultCode(), -1);
  EXPECT_EQ(damaged->GetCodeLength(), 5u);
  EXPECT_FALSE(damaged->HasProgramDatabase());
  EXPECT_TRUE(damaged->GetProgramDatabaseContent().m_functions.empty());
}

}  // namespace
