/*
 * Checks the value behaviour of the framework's small records: stamps compare by all four words,
 * version numbers copy whole, and compiler options clone, compare and merge by fixed rules. The
 * option tests build their objects with GraphOptions, so two of them differ only in the program
 * database flag or the platform. No test needs a fixture or shares state with another.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/binarization_options.h"
#include "framework/binarization_records.h"

namespace {

using kesh::fwk::CBinarizationStamp;
using kesh::fwk::CDBVersionNumber;
using kesh::fwk::SBinarizationOptions;
using kesh::fwk::SOndrelCompilerOptions;

TEST(BinarizationStamp, DiffersInAnyOneWord) {
  const CBinarizationStamp base(1, 2, 3, 4);
  EXPECT_EQ(base, CBinarizationStamp(1, 2, 3, 4));
  for (int word = 0; word < 4; ++word) {
    CBinarizationStamp other = base;
    // Flips only the top bit, so word 0 goes from 1 to 0x80000001; a comparison that skips a word
    // or drops high bits fails.
    other.m_words[word] ^= 0x80000000u;
    EXPECT_NE(base, other) << "word " << word;
  }
}

TEST(BinarizationStamp, NullDiffersFromEveryNonZeroStamp) {
  const CBinarizationStamp null;
  EXPECT_TRUE(null.IsNull());
  for (int word = 0; word < 4; ++word) {
    CBinarizationStamp other;
    other.m_words[word] = 1;
    EXPECT_FALSE(other.IsNull());
    EXPECT_NE(null, other) << "word " << word;
  }
}

TEST(DBVersionNumber, CopyKeepsAllFields) {
  // A negative generation and a counter beyond 32 bits would expose a copy through a narrower or
  // unsigned type.
  const CDBVersionNumber original(true, -3, 0xFFFFFFFFFFFFFFF0ull);
  CDBVersionNumber assigned;
  assigned = original;
  for (const CDBVersionNumber& copy : {CDBVersionNumber(original), assigned}) {
    EXPECT_EQ(copy.m_isValid, original.m_isValid);
    EXPECT_EQ(copy.m_generation, original.m_generation);
    EXPECT_EQ(copy.m_counter, original.m_counter);
  }
  EXPECT_FALSE(CDBVersionNumber().m_isValid);
}

SOndrelCompilerOptions GraphOptions(bool pdb, int platform = 10) {
  SOndrelCompilerOptions o;
  o.m_platform.m_platform = platform;
  o.m_generateProgramDatabase = pdb;
  o.m_platformSetting = 3;
  o.m_optimizationSetting = 1;
  return o;
}

TEST(CompilerOptions, CloneKeepsEveryFieldAndDynamicType) {
  SOndrelCompilerOptions original = GraphOptions(true, 2);
  std::unique_ptr<SBinarizationOptions> clone(original.Clone());
  // The clone comes back through the base type; the cast fails if copying sliced it to the base.
  auto* graph = dynamic_cast<SOndrelCompilerOptions*>(clone.get());
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->m_platform.m_platform, 2);
  EXPECT_TRUE(graph->m_generateProgramDatabase);
  EXPECT_EQ(graph->m_platformSetting, 3);
  EXPECT_EQ(graph->m_optimizationSetting, 1);
  EXPECT_EQ(graph->m_targetLanguage, original.m_targetLanguage);
}

TEST(CompilerOptions, CompatibilityAndMerge) {
  SOndrelCompilerOptions withPdb = GraphOptions(true);
  SOndrelCompilerOptions withoutPdb = GraphOptions(false);
  SOndrelCompilerOptions otherPlatform = GraphOptions(false, 2);
  SBinarizationOptions plain;

  // A program database serves a request that does not ask for one, not the reverse.
  EXPECT_TRUE(withPdb.IsCompatible(&withoutPdb));
  EXPECT_FALSE(withoutPdb.IsCompatible(&withPdb));
  // Neither side asks for a program database, so the platforms, 10 and 2, alone decide.
  EXPECT_FALSE(withoutPdb.IsCompatible(&otherPlatform));
  EXPECT_FALSE(withoutPdb.IsCompatible(&plain));
  EXPECT_FALSE(withoutPdb.IsCompatible(nullptr));

  SOndrelCompilerOptions merged = withoutPdb;
  EXPECT_TRUE(merged.Merge(&withPdb));
  EXPECT_TRUE(merged.m_generateProgramDatabase);
  EXPECT_FALSE(merged.Merge(&otherPlatform));
  // The refused merge must leave the target's platform as it was.
  EXPECT_EQ(merged.m_platform.m_platform, 10);
}

}  // namespace
