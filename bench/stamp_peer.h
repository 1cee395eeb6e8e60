#pragma once

// What the stamp benchmarks share: the bytes a compound's stamp feeds to
// MD5 and the raw-MD5 peer over them, and a library on which one edit
// reaches a few compounds whatever the library's size.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_host.h"
#include "datamodel/internal.h"
#include "datamodel/master_library.h"
#include "item_builders.h"

namespace velmorabench {

// The bytes a stamp over `items` closure items feeds to MD5: the seed text,
// the binarizer version, one 16-byte content digest per item and the two
// tool versions.
inline std::vector<unsigned char> StampBytes(std::size_t items) {
  const std::string seed = ondrel::datamodel::Internal::CBaseTopoCommand::GetStampName();
  std::vector<unsigned char> bytes(seed.begin(), seed.end());
  bytes.resize(bytes.size() + 4 + 16 * items + 8, 0x5A);
  return bytes;
}

// Seconds per raw MD5 of bytes in one EVP pass, over `repeats` passes.
inline double RawMd5Seconds(const std::vector<unsigned char>& bytes, int repeats) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  return SecondsSince(start) / repeats;
}

// The middle of the figures (the upper middle of an even count).
inline double Median(std::vector<double> figures) {
  if (figures.empty()) return 0;
  std::nth_element(figures.begin(), figures.begin() + figures.size() / 2, figures.end());
  return figures[figures.size() / 2];
}

// Fills library with `items` items: half value items v<i>, half compounds
// c<i>, each reading two values and, but every tenth, instancing c<i-1>.
// Returns the compounds' uids. EditedValue is read by a few of them (about
// twenty) at every size.
inline std::vector<std::string> AddChainedCompounds(ondrel::datamodel::CMasterItemLibrary& library,
                                                    std::size_t items) {
  const std::size_t values = items / 2;
  std::vector<std::string> compounds;
  library.BeginChanges();
  for (std::size_t i = 0; i < values; ++i) {
    library.AddItem(testitems::Value("v" + std::to_string(i), static_cast<double>(i)));
  }
  for (std::size_t i = 0; i < items - values; ++i) {
    const std::vector<std::string> reads = {"v" + std::to_string(i % values),
                                            "v" + std::to_string((i * 7 + 3) % values)};
    compounds.push_back("c" + std::to_string(i));
    library.AddItem(i % 10 == 0 ? testitems::Scale(compounds.back(), reads)
                                : testitems::Outer(compounds.back(), compounds[i - 1], reads));
  }
  library.EndChanges();
  return compounds;
}
inline std::string EditedValue(std::size_t items) { return "v" + std::to_string(items / 4); }

// The sizes of the after-one-edit cases (1 000 and 10 000 items), timed by
// hand, 50 iterations each.
inline void AfterOneEditSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("items")
      ->Arg(1000)
      ->Arg(10000)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(50);
}

// Sets the value item's number, in a batch of its own.
inline void SetNumber(ondrel::datamodel::CMasterItemLibrary& library, const std::string& uid,
                      double number) {
  ondrel::datamodel::Value value = library.FindCurrentItem(uid)->m_value;
  value.m_number = number;
  library.BeginChanges();
  library.SetValue(uid, value);
  library.EndChanges();
}

}  // namespace velmorabench
