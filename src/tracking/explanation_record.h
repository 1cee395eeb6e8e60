#pragma once

// Explanation records: what the last cache file of one item and options was
// made from (its stamp, the closure's items by uid with their content
// digests, the tool versions), kept in the cache folder beside the cache files so that a
// later miss can say what changed. Records are advisory: one that is missing
// or damaged only makes the explanation say less, never changes what is
// served.
//
// A record is named after the cache name without its stamp: the cache name
// "N_<stamp>" has the record "N.explain", which is neither a cache file
// ("*.bin") nor a save's private temporary file ("*.bin.XXXXXX"). Its bytes
// (big-endian, strings as a U32 count and the bytes):
//
//   "VXR2", stamp (16 bytes, memory order),
//   U32 tool count, per tool String name and U32 number,
//   U32 item count, per item a flags byte (1: has content, 2: the uid in
//   16 bytes), the uid (16 bytes, or a String when it is not in identifier
//   form) and, when it has content, the 16-byte content digest,
//   then the check trailer of cache files (results/cache_file_trailer.h:
//   "VCK1" and the XXH3-64 digest of every byte before it).
//
// Records of older builds ("VXR1", the same body, then the MD5 digest of
// every byte before it in 16 bytes) are still read. A record whose check
// does not match, or that has bytes after its items, is damaged. Saved
// whole through the file-system seam: a reader sees the older record of
// the name, none, or the new one, never a part of one. Any thread; the
// file system must allow it.

#include <string>
#include <vector>

#include "filesystem/file_system.h"
#include "framework/binarization_records.h"
#include "framework/stamp_inputs.h"

namespace ondrel {
namespace compiler {

struct SExplanationRecord {
  kesh::fwk::CBinarizationStamp m_stamp;
  kesh::fwk::SStampInputs m_inputs;
};

std::vector<unsigned char> EncodeExplanationRecord(const SExplanationRecord& record);
// False for bytes that are not one whole, undamaged record.
bool DecodeExplanationRecord(const std::vector<unsigned char>& bytes, SExplanationRecord& record);

// The record's file name for a cache name that ends in "_" and the stamp's
// identifier form; empty for a cache name that does not.
std::string ExplanationRecordName(const std::string& cacheName,
                                  const kesh::fwk::CBinarizationStamp& stamp);

// The records of one cache folder, through the file-system seam.
class CExplanationRecords {
 public:
  enum class EReadResult { eMissing, eDamaged, eRead };

  // The file system must outlive the records object.
  CExplanationRecords(IFileSystem& fileSystem, std::string folder);

  // Reads the record of that file name; only the current user's plain file
  // of a sane size is read, anything else under the name is damaged.
  EReadResult Read(const std::string& name, SExplanationRecord& record);
  // Replaces the record of that file name by a whole new one, given as
  // EncodeExplanationRecord made it.
  EFileError Write(const std::string& name, const std::vector<unsigned char>& bytes);

 private:
  IFileSystem& m_fileSystem;
  const std::string m_folder;
};

}  // namespace compiler
}  // namespace ondrel
