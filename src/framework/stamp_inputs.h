#pragma once

// What a binarization stamp is computed from, as plain records: the items of
// the dependency closure (by uid) with their content digests, and the tool
// versions.
// Dependency holders that can say it offer IStampInputsSource beside
// IAssetDependencyHolder (found with a dynamic cast); the manager keeps it
// beside each cache file, so that a later miss can say what changed.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/export.h"
#include "identifiers/vusk_uid.h"

namespace kesh {
namespace fwk {

struct SStampItem {
  std::string m_uid;
  // False when the item had no stored content (the stamp took a marker
  // for it instead of a digest).
  bool m_hasContent = false;
  VuskUID m_contentDigest;
};

struct SToolVersion {
  std::string m_name;  // "binarizer", "compiler", "backend", ...
  std::uint32_t m_number = 0;
};

struct SStampInputs {
  std::vector<SStampItem> m_items;  // each uid once, in the order hashed
  std::vector<SToolVersion> m_tools;
};

// The stamp inputs that a compile gathered on its worker beside its result,
// and the sync version of the master library whose state they describe
// (0 when nothing was gathered). They hold for the master only while its
// sync version is still that one.
struct SCompiledStampInputs {
  std::uint64_t m_syncVersion = 0;
  SStampInputs m_inputs;
};

class VELMORA_EXPORT IStampInputsSource {
 public:
  virtual ~IStampInputsSource() = default;
  // What GetBinarizationStamp hashes now, on the thread that computes
  // stamps. False when the holder cannot say (inputs is then empty).
  virtual bool GetStampInputs(SStampInputs& inputs) = 0;
};

}  // namespace fwk
}  // namespace kesh
