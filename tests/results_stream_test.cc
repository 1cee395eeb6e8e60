// The stream form of graph binarizations, and the result classes. This
// process records messages: the variable is set before main, so before the
// first Report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "compiler/vm.h"
#include "graph_builder.h"
#include "host/yr_smart_pointer.h"
#include "results/base_binarization.h"
#include "results/graph_binarization.h"
#include "results/graph_binarization_stream.h"

namespace {

const bool kRecording = (setenv("VELMORA_ENABLE_GRAPH_EDITING", "", 1), true);

using namespace velmora_test;
using kesh::fwk::CBinarizationStamp;
using ondrel::compiler::CBaseBinarization;
using ondrel::compiler::CBinarizationMessages;
using ondrel::compiler::CBinarizedBlock;
using ondrel::compiler::CGraphBinarization;
using ondrel::compiler::ErrorReporter;
using ondrel::compiler::SerializeGraphBinarization;
using ondrel::compiler::UnserializeGraphBinarization;
using ondrel::compiler::UnserializeGraphBinarizationTakingArray;
using ondrel::compiler::UnserializeGraphBinarizationTakingBytes;
using Bytes = std::vector<unsigned char>;

Bytes Serialize(const CGraphBinarization& b) {
  Bytes bytes;
  Vusk::Tal::COutputStream<Bytes> out(bytes);
  EXPECT_EQ(SerializeGraphBinarization(out, b), 0);
  return bytes;
}

// Results live on the heap and go through their count, as in the product.
YRSmartPointer<CGraphBinarization> Fresh() {
  return YRSmartPointer<CGraphBinarization>::Adopt(new CGraphBinarization());
}

TEST(GraphStream, FreshResultIs70Bytes) {
  const Bytes bytes = Serialize(*Fresh());
  Bytes expected(70, 0);
  expected[12] = expected[13] = expected[14] = expected[15] = 0xFF;  // result code -1
  EXPECT_EQ(bytes, expected);

  auto read = Fresh();
  Vusk::Tal::CInputStream<Bytes> in(bytes);
  EXPECT_EQ(UnserializeGraphBinarization(in, *read), 0);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_FALSE(read->IsValid());
  EXPECT_EQ(read->GetBlock(), nullptr);
  EXPECT_EQ(read->GetCodeStorage().GetNeededSize(), 0u);
  EXPECT_EQ(read->GetMessages()->NbMessages(), 0u);
}

TEST(GraphStream, MessageBytes) {
  ASSERT_TRUE(CBinarizationMessages::IsRecordingEnabled());
  auto b = Fresh();
  b->GetMessageList().Report(ErrorReporter::kError, "ab");
  const Bytes bytes = Serialize(*b);
  ASSERT_EQ(bytes.size(), 80u);
  const Bytes message(bytes.begin() + 20, bytes.begin() + 30);
  EXPECT_EQ(message, (Bytes{0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}));
  EXPECT_EQ((Bytes(bytes.begin() + 16, bytes.begin() + 20)), (Bytes{0, 0, 0, 1}));
}

TEST(GraphStream, ReadStoppingAfterResultCodeKeepsWhatWasRead) {
  for (std::int32_t code : {0, 3, -1}) {
    auto source = Fresh();
    source->GetResultCode() = code;
    source->GetMessageList().Report(ErrorReporter::kLevel2, "note");
    source->SetHasProgramDatabase(true);
    source->GetStamp() = CBinarizationStamp(1, 2, 3, 4);
    Bytes bytes = Serialize(*source);
    bytes.resize(16);  // fields 1 to 4
    auto read = Fresh();
    Vusk::Tal::CInputStream<Bytes> in(bytes);
    EXPECT_EQ(UnserializeGraphBinarization(in, *read), -1);
    EXPECT_EQ(read->GetResultCode(), code);
    EXPECT_EQ(read->IsValid(), code >= 0);
    EXPECT_EQ(read->GetMessages()->NbMessages(), 0u);
    EXPECT_FALSE(read->HasProgramDatabase());
    EXPECT_TRUE(read->GetBinarizationStamp().IsNull());
  }
}

TEST(GraphStream, CodeLengthBeyondTheDataFailsWithoutGrowing) {
  // A length of 2^64-1, and one just past the bytes that follow.
  for (std::uint64_t length : {~0ull, 63ull}) {
    Bytes bytes = Serialize(*Fresh());
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    auto read = Fresh();
    Vusk::Tal::CInputStream<Bytes> in(bytes);
    EXPECT_EQ(UnserializeGraphBinarization(in, *read), -1);
    EXPECT_EQ(read->GetCodeStorage().GetNeededSize(), 0u);
    EXPECT_EQ(read->GetResultCode(), -1);
  }
}

TEST(GraphStream, EveryTruncationFailsAndEveryCountBeyondTheDataIsRefused) {
  auto source = Fresh();
  source->GetMessageList().Report(ErrorReporter::kLevel1, "hello");
  auto& db = source->GetProgramDatabaseContent();
  ondrel::compiler::core::DataID::DataIDElem element;
  element.m_library = ondrel::datamodel::LibRef("lib");
  element.m_compound = "c";
  element.m_node = "n";
  const ondrel::compiler::core::DataID id(element);
  db.m_inputRegisters[id] = {1, 2, 3};
  db.m_watchTags[1].m_id = id;
  const Bytes bytes = Serialize(*source);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + n);
    auto read = Fresh();
    Vusk::Tal::CInputStream<Bytes> in(prefix);
    EXPECT_EQ(UnserializeGraphBinarization(in, *read), -1) << n;
  }
  // The message count (bytes 16..19) set to 2^32-1 fails before the list grows.
  Bytes hostile = bytes;
  hostile[16] = hostile[17] = hostile[18] = hostile[19] = 0xFF;
  auto read = Fresh();
  Vusk::Tal::CInputStream<Bytes> in(hostile);
  EXPECT_EQ(UnserializeGraphBinarization(in, *read), -1);
  EXPECT_EQ(read->GetMessages()->NbMessages(), 0u);
}

// Reading from the bytes themselves (a vector or an array) gives what
// reading through a stream gives, field for field and stopping at the same
// place, for whole forms and every cut one; code that is most of the bytes
// stays where it was read.
TEST(GraphStream, ReadingTheBytesInPlaceGivesWhatTheStreamGives) {
  struct SCase {
    const char* what;
    std::size_t codeBytes;
    bool inPlace;
  };
  const SCase cases[] = {{"code most of the bytes", 600, true},
                         {"code a small part", 8, false},
                         {"no code", 0, false}};
  for (const SCase& c : cases) {
    auto source = Fresh();
    source->GetResultCode() = 0;
    char* code = source->GetCodeStorage().AllocateChunk(c.codeBytes, 4, 0);
    for (std::size_t i = 0; i < c.codeBytes; ++i) code[i] = static_cast<char>(i * 7 + 1);
    source->GetMessageList().Report(ErrorReporter::kLevel1, std::string(40, 'm'));
    source->SetHasProgramDatabase(true);
    source->GetStamp() = CBinarizationStamp(5, 6, 7, 8);
    const Bytes bytes = Serialize(*source);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      SCOPED_TRACE(std::string(c.what) + ", first " + std::to_string(n) + " bytes");
      const Bytes prefix(bytes.begin(), bytes.begin() + n);
      auto streamed = Fresh();
      Vusk::Tal::CInputStream<Bytes> in(prefix);
      const int streamStatus = UnserializeGraphBinarization(in, *streamed);

      Bytes taken = prefix;
      const unsigned char* first = taken.data();
      auto read = Fresh();
      std::size_t end = 0;
      EXPECT_EQ(UnserializeGraphBinarizationTakingBytes(taken, *read, end), streamStatus);
      EXPECT_EQ(end, in.GetPosition());
      EXPECT_EQ(Serialize(*read), Serialize(*streamed));
      if (n == bytes.size()) {
        EXPECT_EQ(streamStatus, 0);
        EXPECT_EQ(read->GetCodeStorage().GetBuffer(0) == reinterpret_cast<const char*>(first + 8),
                  c.inPlace && c.codeBytes > 0)
            << "the code was copied, or kept in place when small";
        EXPECT_EQ(taken.empty(), c.inPlace);
      }

      std::unique_ptr<unsigned char[]> array(new unsigned char[n + 1]);
      std::copy(prefix.begin(), prefix.end(), array.get());
      const unsigned char* arrayFirst = array.get();
      auto fromArray = Fresh();
      std::size_t arrayEnd = 0;
      EXPECT_EQ(UnserializeGraphBinarizationTakingArray(array, n, *fromArray, arrayEnd),
                streamStatus);
      EXPECT_EQ(arrayEnd, in.GetPosition());
      EXPECT_EQ(Serialize(*fromArray), Serialize(*streamed));
      if (n == bytes.size()) {
        EXPECT_EQ(fromArray->GetCodeStorage().GetBuffer(0) ==
                      reinterpret_cast<const char*>(arrayFirst + 8),
                  c.inPlace && c.codeBytes > 0)
            << "the code was copied out of the array, or kept in it when small";
        EXPECT_EQ(array == nullptr, c.inPlace);
      }
    }
  }
}

TEST(GraphStream, BytesAfterTheStampAreNotRead) {
  Bytes bytes = Serialize(*Fresh());
  bytes.push_back(0xAA);
  auto read = Fresh();
  Vusk::Tal::CInputStream<Bytes> in(bytes);
  EXPECT_EQ(UnserializeGraphBinarization(in, *read), 0);
  EXPECT_EQ(in.Remaining(), 1u);
}

TEST(GraphStream, LibraryReferenceWithoutTextFormFailsTheWrite) {
  auto source = Fresh();
  ondrel::compiler::core::DataID::DataIDElem element;
  element.m_library = ondrel::datamodel::LibRef("two\nlines");
  source->GetProgramDatabaseContent().m_watchTags[1].m_id = ondrel::compiler::core::DataID(element);
  Bytes bytes;
  Vusk::Tal::COutputStream<Bytes> out(bytes);
  EXPECT_EQ(SerializeGraphBinarization(out, *source), -1);
}

TEST(GraphStream, RealCompileResultRoundTrips) {
  const CTestLibrary library = MakeLerpLibrary();
  auto compiled = YRSmartPointer<CGraphBinarization>::Adopt(
      new CGraphBinarization(CBinarizationStamp(9, 8, 7, 6)));
  // An unused node gives a warning, so the result carries a message.
  CTestLibrary withWarning = library;
  ItemData root = library.Get("clampedLerp");
  root.m_graph.m_nodes.push_back(Const("spare", ValueType::kInt, 4));
  withWarning.Add(root);
  compiled->GetResultCode() = ondrel::compiler::CompileGraph(
      withWarning.Lookup(), "lib", withWarning.Get("clampedLerp"),
      ondrel::compiler::TargetPlatform(Vusk::PlatformDescription(),
                                       ondrel::compiler::TargetLanguage::kVM, 0, false),
      ondrel::compiler::OptimizationSettings(false, true), compiled->GetCodeStorage(),
      &compiled->GetProgramDatabaseContent(), nullptr, compiled->GetMessageList());
  ASSERT_EQ(compiled->GetResultCode(), 0);
  compiled->SetHasProgramDatabase(true);
  ASSERT_EQ(compiled->GetMessages()->NbMessages(), 1u);

  const Bytes bytes = Serialize(*compiled);
  auto read = Fresh();
  Vusk::Tal::CInputStream<Bytes> in(bytes);
  ASSERT_EQ(UnserializeGraphBinarization(in, *read), 0);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(Serialize(*read), bytes);
  EXPECT_TRUE(read->IsValid());
  EXPECT_TRUE(read->GetBinarizationStamp() == CBinarizationStamp(9, 8, 7, 6));
  EXPECT_STREQ(read->GetMessages()->GetMessage(0), compiled->GetMessages()->GetMessage(0));
  ASSERT_NE(read->GetProgramDatabase(), nullptr);
  const auto& a = compiled->GetProgramDatabaseContent();
  const auto& b = *read->GetProgramDatabase();
  EXPECT_EQ(a.m_codeRanges, b.m_codeRanges);
  EXPECT_EQ(a.m_valueLocations, b.m_valueLocations);
  EXPECT_EQ(a.m_instructionNodes, b.m_instructionNodes);
  EXPECT_EQ(a.m_inputRegisters, b.m_inputRegisters);
  EXPECT_EQ(a.m_outputRegisters, b.m_outputRegisters);
  EXPECT_EQ(a.m_watchTags.size(), b.m_watchTags.size());
  EXPECT_EQ(a.m_functions.size(), b.m_functions.size());
  EXPECT_EQ(a.m_entryFunction, b.m_entryFunction);

  // The code read back still runs.
  ondrel::compiler::CVMProgram program;
  std::string error;
  ASSERT_TRUE(program.Load(read->GetBlock()->Bytes(), read->GetBlock()->Length(), error)) << error;
  std::vector<ondrel::compiler::VMValue> out;
  ASSERT_TRUE(program.Run(
      {ondrel::compiler::VMValue::Bool(true), ondrel::compiler::VMValue::Float(0.25)}, out, error));
  EXPECT_EQ(out[1], ondrel::compiler::VMValue::Float(2.5));
}

TEST(GraphBinarization, InvalidResultHidesBlockAndDatabase) {
  auto b = Fresh();
  b->SetHasProgramDatabase(true);
  EXPECT_EQ(b->GetBlock(), nullptr);
  EXPECT_EQ(b->GetProgramDatabase(), nullptr);
  b->GetResultCode() = 0;
  EXPECT_NE(b->GetBlock(), nullptr);
  EXPECT_NE(b->GetProgramDatabase(), nullptr);
  EXPECT_EQ(b->GetBlock()->Length(), 0u);
  b->SetHasProgramDatabase(false);
  EXPECT_EQ(b->GetProgramDatabase(), nullptr);
}

// ---- messages, with recording on ----

TEST(Messages, RecordsTextsAndMapsLevelsOnRead) {
  CBinarizationMessages messages;
  const std::pair<std::uint32_t, std::uint32_t> levels[] = {{0, 0}, {1, 1}, {2, 2},
                                                            {3, 3}, {7, 0}, {0xFFFFFFFF, 0}};
  for (const auto& level : levels)
    messages.Report(static_cast<ErrorReporter::ELevel>(level.first), std::string("m") + "x");
  ASSERT_EQ(messages.NbMessages(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(messages.GetLevel(i), levels[i].second) << levels[i].first;
    EXPECT_STREQ(messages.GetMessage(i), "mx");
  }
  CBinarizationMessages copy(messages);
  messages.clear();
  EXPECT_EQ(messages.NbMessages(), 0u);
  EXPECT_EQ(copy.NbMessages(), 6u);
  EXPECT_EQ(copy.GetRecords()[4].m_level, 7u);  // stored as reported
}

TEST(Messages, UnsettingTheVariableLaterChangesNothing) {
  CBinarizationMessages messages;
  messages.Report(ErrorReporter::kError, "first");
  unsetenv("VELMORA_ENABLE_GRAPH_EDITING");
  messages.Report(ErrorReporter::kError, "second");
  setenv("VELMORA_ENABLE_GRAPH_EDITING", "", 1);
  EXPECT_EQ(messages.NbMessages(), 2u);
}

// ---- blocks and base results ----

TEST(BinarizedBlock, OwnsAndCopiesItsBuffer) {
  CBinarizedBlock empty;
  EXPECT_EQ(empty.Bytes(), nullptr);
  CBinarizedBlock block(new char[3]{'x', 'y', 'z'}, 3);
  CBinarizedBlock copy(block);
  EXPECT_NE(copy.Bytes(), block.Bytes());
  EXPECT_EQ(std::string(copy.Bytes(), 3), "xyz");
  char* replacement = new char[1]{'q'};
  copy.SetBlockContent(replacement, 1);
  EXPECT_EQ(copy.Bytes(), replacement);
  copy.CloneFrom(&empty);
  EXPECT_EQ(copy.Length(), 0u);
  EXPECT_EQ(copy.Bytes(), nullptr);
  copy = block;
  EXPECT_EQ(std::string(copy.Bytes(), copy.Length()), "xyz");
  ondrel::compiler::COndrelCode code;
  EXPECT_EQ(code.Length(), 0u);
  copy.CloneFrom(&code);
  EXPECT_EQ(copy.Bytes(), nullptr);
}

TEST(BaseBinarization, StreamIsTheBlockAndReadTakesTheWholeVector) {
  auto base = YRSmartPointer<CBaseBinarization>::Adopt(new CBaseBinarization(CBinarizationStamp()));
  Bytes out;
  Vusk::Tal::COutputStream<Bytes> writer(out);
  base->SerializeToStream(writer);
  EXPECT_TRUE(out.empty());

  const Bytes empty;
  Vusk::Tal::CInputStream<Bytes> none(empty);
  base->UnserializeFromStream(none);
  EXPECT_FALSE(base->IsValid());

  const Bytes data = {1, 2, 3, 4};
  Vusk::Tal::CInputStream<Bytes> in(data);
  std::uint8_t skipped = 0;
  in.GetU8(skipped);
  base->UnserializeFromStream(in);
  EXPECT_EQ(in.GetPosition(), 1u);
  EXPECT_TRUE(base->IsValid());
  ASSERT_EQ(base->GetBlock()->Length(), 4u);
  base->SerializeToStream(writer);
  EXPECT_EQ(out, data);

  CBaseBinarization copy(*base);
  EXPECT_NE(copy.GetBlock()->Bytes(), base->GetBlock()->Bytes());
  EXPECT_TRUE(copy.IsValid());
}

}  // namespace
