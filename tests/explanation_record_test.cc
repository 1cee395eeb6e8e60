// Explanation records: their byte form, their names beside the cache files,
// and what a comparison of two stamps' inputs says changed.

#include "tracking/explanation_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assetdb/hasher.h"
#include "results/cache_file_trailer.h"
#include "tracking/miss_explanation.h"

namespace {

using kesh::fwk::SClosureChange;
using kesh::fwk::SMissReason;
using kesh::fwk::SStampInputs;
using kesh::fwk::SStampItem;
using ondrel::compiler::CompareStampInputs;
using ondrel::compiler::DecodeExplanationRecord;
using ondrel::compiler::EncodeExplanationRecord;
using ondrel::compiler::ExplanationRecordName;
using ondrel::compiler::kCacheFileTrailerSize;
using ondrel::compiler::SExplanationRecord;

SStampItem Item(const std::string& uid, unsigned char content) {
  SStampItem item;
  item.m_uid = uid;
  item.m_hasContent = content != 0;
  if (item.m_hasContent) item.m_contentDigest.Bytes()[15] = content;
  return item;
}

SExplanationRecord Record() {
  SExplanationRecord record;
  record.m_stamp = kesh::fwk::CBinarizationStamp(0x01020304, 5, 6, 0xFFFFFFFF);
  record.m_inputs.m_tools = {{"binarizer", 3}, {"compiler", 1}, {"backend", 2}};
  // Uids in identifier form (kept in 16 bytes), and others kept as given:
  // lower case, one character short, a text that is no identifier at all.
  record.m_inputs.m_items = {Item("6F1C2A10-0000-4000-8000-0000000000AB", 7),
                             Item("6f1c2a10-0000-4000-8000-0000000000ab", 9),
                             Item("6F1C2A10-0000-4000-8000-0000000000A", 9),
                             Item("v-uid\n/../\x01", 0), Item("", 3)};
  return record;
}

// Every field of the items, one text per item.
std::vector<std::string> Texts(const std::vector<SStampItem>& items) {
  std::vector<std::string> texts;
  for (const SStampItem& item : items) {
    char digest[VuskUID::kTextLength + 1];
    item.m_contentDigest.GetStr(digest);
    texts.push_back(item.m_uid + "|" + (item.m_hasContent ? "+" : "-") + digest);
  }
  return texts;
}

TEST(ExplanationRecordTest, ReadsBackWhatWasWritten) {
  const SExplanationRecord written = Record();
  SExplanationRecord read;
  ASSERT_TRUE(DecodeExplanationRecord(EncodeExplanationRecord(written), read));
  EXPECT_EQ(read.m_stamp, written.m_stamp);
  ASSERT_EQ(read.m_inputs.m_tools.size(), written.m_inputs.m_tools.size());
  for (std::size_t i = 0; i < read.m_inputs.m_tools.size(); ++i) {
    EXPECT_EQ(read.m_inputs.m_tools[i].m_name, written.m_inputs.m_tools[i].m_name);
    EXPECT_EQ(read.m_inputs.m_tools[i].m_number, written.m_inputs.m_tools[i].m_number);
  }
  EXPECT_EQ(Texts(read.m_inputs.m_items), Texts(written.m_inputs.m_items));
}

// No damage of one byte, no shortened record and no byte after it reads as
// a record.
TEST(ExplanationRecordTest, EveryDamageIsRefused) {
  const std::vector<unsigned char> whole = EncodeExplanationRecord(Record());
  SExplanationRecord read;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::vector<unsigned char> damaged = whole;
      damaged[at] ^= flip;
      EXPECT_FALSE(DecodeExplanationRecord(damaged, read)) << "byte " << at << " ^ " << +flip;
    }
    const std::vector<unsigned char> shortened(whole.begin(), whole.begin() + at);
    EXPECT_FALSE(DecodeExplanationRecord(shortened, read)) << at << " bytes";
  }
  std::vector<unsigned char> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(DecodeExplanationRecord(longer, read));
  // Bytes after the items are refused even under a matching check.
  std::vector<unsigned char> padded(whole.begin(), whole.end() - kCacheFileTrailerSize);
  padded.push_back(0);
  ondrel::compiler::AppendCacheFileTrailer(padded);
  EXPECT_FALSE(DecodeExplanationRecord(padded, read));
}

// A record of an older build: the same body under "VXR1", checked by the
// MD5 digest of every byte before it.
std::vector<unsigned char> OlderForm(const SExplanationRecord& record) {
  std::vector<unsigned char> bytes = EncodeExplanationRecord(record);
  bytes.resize(bytes.size() - kCacheFileTrailerSize);
  bytes[3] = '1';
  mox4::Hasher hasher("explanation record");
  hasher.Append(bytes.data(), bytes.size());
  const VuskUID digest = hasher.ComputeMD5();
  bytes.insert(bytes.end(), digest.Bytes(), digest.Bytes() + 16);
  return bytes;
}

TEST(ExplanationRecordTest, ARecordOfAnOlderBuildIsStillRead) {
  const SExplanationRecord written = Record();
  const std::vector<unsigned char> older = OlderForm(written);
  SExplanationRecord read;
  ASSERT_TRUE(DecodeExplanationRecord(older, read));
  EXPECT_EQ(read.m_stamp, written.m_stamp);
  EXPECT_EQ(read.m_inputs.m_tools.size(), written.m_inputs.m_tools.size());
  EXPECT_EQ(Texts(read.m_inputs.m_items), Texts(written.m_inputs.m_items));
  // Its digest guards it as before; the form of this build is not taken
  // under the older name, nor the older check under this build's name.
  for (std::size_t at : {std::size_t(0), std::size_t(20), older.size() - 1}) {
    std::vector<unsigned char> damaged = older;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(DecodeExplanationRecord(damaged, read)) << "byte " << at;
  }
  std::vector<unsigned char> renamed = EncodeExplanationRecord(written);
  renamed[3] = '1';
  EXPECT_FALSE(DecodeExplanationRecord(renamed, read));
  std::vector<unsigned char> mixed = older;
  mixed[3] = '2';
  EXPECT_FALSE(DecodeExplanationRecord(mixed, read));
}

TEST(ExplanationRecordTest, TheNameIsTheCacheNameWithoutItsStampAndLooksLikeNoCacheFile) {
  const std::string stampText = "8BDAAF84-F07C-2065-C71F-2E8B6E689BE8";
  kesh::fwk::CBinarizationStamp stamp;
  std::memcpy(stamp.m_words, VuskUID(stampText.c_str(), true).Bytes(), 16);
  const std::string record =
      ExplanationRecordName("COMPOUND_Scale_Linux64__vm_" + stampText, stamp);
  EXPECT_EQ(record, "COMPOUND_Scale_Linux64__vm.explain");
  EXPECT_EQ(record.find(".bin"), std::string::npos);
  // Only a name that ends in "_" and this very stamp has a record.
  for (const std::string& name :
       {std::string("COMPOUND_Scale_Linux64__vm_00000000-0000-0000-0000-000000000000"),
        "COMPOUND_Scale_Linux64__vm" + stampText, "_" + stampText, std::string("COMPOUND_Scale")}) {
    EXPECT_EQ(ExplanationRecordName(name, stamp), "") << name;
  }
}

std::vector<std::string> ChangesOf(const SMissReason& reason) {
  static const char* const kKinds[] = {"edited", "added", "removed"};
  std::vector<std::string> changes;
  for (const SClosureChange& change : reason.m_changes) {
    EXPECT_EQ(change.m_name, "");  // named by the manager, from the library
    changes.push_back(change.m_uid + " " + kKinds[change.m_kind]);
  }
  for (const auto& tool : reason.m_toolChanges) {
    changes.push_back(tool.m_name + " " + std::to_string(tool.m_before) + "->" +
                      std::to_string(tool.m_after));
  }
  return changes;
}

TEST(ExplanationRecordTest, ComparingInputsNamesEveryChangedItemAndTool) {
  SStampInputs before;
  before.m_tools = {{"binarizer", 3}, {"compiler", 1}, {"old tool", 4}};
  before.m_items = {Item("c", 1), Item("a", 2), Item("b", 3), Item("lost", 4), Item("gone", 5)};
  SStampInputs after;
  after.m_tools = {{"binarizer", 3}, {"compiler", 2}, {"new tool", 1}};
  // c and b unchanged (b in another place); a edited; lost has no content
  // any more; gone left the closure; new joined it.
  after.m_items = {Item("c", 1), Item("new", 6), Item("a", 9), Item("lost", 0), Item("b", 3)};
  SMissReason reason;
  CompareStampInputs(before, after, reason);
  EXPECT_EQ(ChangesOf(reason),
            (std::vector<std::string>{"new added", "a edited", "lost edited", "gone removed",
                                      "compiler 1->2", "new tool 0->1", "old tool 4->0"}));

  SMissReason same;
  CompareStampInputs(before, before, same);
  EXPECT_TRUE(ChangesOf(same).empty());
}

}  // namespace
