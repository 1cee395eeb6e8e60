#pragma once

// CClosureStampGatherer: what the stamps of compound items hash in one
// library snapshot, gathered on a compile's worker in the form the
// compound holder's GetStampInputs gives it (the compound first, then its
// closure depth first in node order, each uid once, uids without an item
// left out; each with the content digest of its value asset).
//
// The closures of one library overlap, so the gatherer keeps what its walks
// found for the next compound of the same snapshot: each item reached, the
// items its nodes reference and its content digest. After the first few
// compounds a closure is walked through that table, without a look-up by
// uid text. A snapshot or database other than the last one starts the table
// afresh; the snapshot is held weakly, so the table holds no state alive.
//
// One thread at a time (the compilation context that owns it is used by one
// task at a time); the database may be read from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assetdb/asset_database.h"
#include "datamodel/item_id.h"
#include "datamodel/library_snapshot.h"
#include "framework/stamp_inputs.h"
#include "identifiers/vusk_uid.h"

namespace ondrel {
namespace compiler {

class CClosureStampGatherer {
 public:
  CClosureStampGatherer() = default;
  CClosureStampGatherer(const CClosureStampGatherer&) = delete;
  CClosureStampGatherer& operator=(const CClosureStampGatherer&) = delete;

  // The stamp inputs of the compound item in snapshot, with the content
  // digests of database (null: no content). False when item is no compound
  // of snapshot (inputs is then empty). Out of memory it throws
  // std::bad_alloc, and what it keeps stays sound for the next call.
  bool Collect(const std::shared_ptr<const ondrel::datamodel::LibrarySnapshot>& snapshot,
               const ondrel::datamodel::ItemID& item, mox4::AssetDatabase* database,
               kesh::fwk::SStampInputs& inputs);

 private:
  using SnapshotEntry = ondrel::datamodel::LibrarySnapshot::ItemMap::value_type;

  struct SItem {
    const SnapshotEntry* m_entry = nullptr;  // the uid and the item, in the snapshot
    // The items the nodes reference, the last node's first, as
    // m_references[m_firstReference, + m_referenceCount).
    std::uint32_t m_firstReference = 0;
    std::uint32_t m_referenceCount = 0;
    std::uint32_t m_pass = 0;  // the last walk that reached the item
    bool m_referencesKnown = false;
    bool m_digestKnown = false;
    bool m_hasContent = false;
    VuskUID m_contentDigest;
  };

  void Restart(const std::shared_ptr<const ondrel::datamodel::LibrarySnapshot>& snapshot,
               mox4::AssetDatabase* database);
  void Gather(const ondrel::datamodel::LibrarySnapshot& snapshot, const SnapshotEntry& root,
              mox4::AssetDatabase* database, kesh::fwk::SStampInputs& inputs);
  // The index of the entry's item in the table, made when there is none.
  std::uint32_t IndexOf(const SnapshotEntry& entry);
  // The index of the item of that uid in snapshot, made when there is none;
  // kNoItem when snapshot has none.
  std::uint32_t IndexOf(const ondrel::datamodel::LibrarySnapshot& snapshot, const std::string& uid);
  void FindReferences(const ondrel::datamodel::LibrarySnapshot& snapshot, std::uint32_t index);
  // Gives every item of m_order without a known digest its digest.
  void FindContentDigests(mox4::AssetDatabase* database);
  std::uint32_t NextPass();

  std::weak_ptr<const ondrel::datamodel::LibrarySnapshot> m_snapshot;
  mox4::AssetDatabase* m_database = nullptr;
  std::vector<SItem> m_items;
  std::vector<std::uint32_t> m_references;
  static constexpr std::uint32_t kNoItem = ~std::uint32_t{0};
  // By uid; the views are of the snapshot's texts. Uids without an item map
  // to kNoItem.
  std::unordered_map<std::string_view, std::uint32_t> m_indexOf;
  std::uint32_t m_pass = 0;
  // Kept between walks for their capacity.
  std::vector<std::uint32_t> m_pending;
  std::vector<std::uint32_t> m_order;
  std::vector<const std::string*> m_uidsWithoutDigest;
  std::vector<std::uint32_t> m_itemsWithoutDigest;
};

}  // namespace compiler
}  // namespace ondrel
