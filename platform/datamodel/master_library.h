#pragma once

// CMasterItemLibrary: an item library that the host edits, in batches, on
// its UI thread. Every edit moves the change version, is logged in the
// journal and is notified at once to the kind-52 listeners of the item and
// of the closures that hold it; the outermost EndChanges publishes the state
// as a new snapshot (the sync version) and then tells kind-40 listeners.
// An edit made outside a batch is a batch of its own.
//
// Ownership: whoever creates the library holds it through the returned
// std::shared_ptr; accessors only point at it and become not valid when it
// is destroyed. The library owns the asset database of its items, whose
// value assets follow every content edit (value or graph; names and tags do
// not count as content).
//
// Errors: edits with bad arguments (unknown or duplicate uid, an empty uid,
// a value edit of a compound, a graph edit of a value item) throw
// std::invalid_argument and change nothing; EndChanges without BeginChanges
// throws std::logic_error.
//
// Thread safety: everything on the editing thread, except what goes
// through GetJournal() (versions, snapshot, change sets), which any thread
// may call.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "assetdb/asset_database.h"
#include "datamodel/datamodel_export.h"
#include "datamodel/library_context.h"
#include "datamodel/library_journal.h"

namespace ondrel {
namespace datamodel {

class VELMORA_DATAMODEL_API CMasterItemLibrary : public CItemLibraryContext {
 public:
  static std::shared_ptr<CMasterItemLibrary> Create(const std::string& libraryId);
  ~CMasterItemLibrary() override;

  bool IsMaster() const override { return true; }
  std::shared_ptr<const LibrarySnapshot> GetSnapshot() const override;
  const ItemData* FindCurrentItem(const std::string& uid) const override;
  bool FindContentDigest(const std::string& uid, VuskUID& digest) const override;

  const std::shared_ptr<CLibraryJournal>& GetJournal() const { return m_journal; }
  mox4::AssetDatabase* GetAssetDatabase() { return &m_assets; }

  // Batches.
  void BeginChanges();
  void EndChanges();
  bool IsInBatch() const { return m_batchDepth > 0; }

  // Edits.
  void AddItem(const ItemData& item);
  // The same, keeping the item itself rather than a copy.
  void AddItem(ItemData&& item);
  // AddItem of each item in turn, keeping the items themselves; their
  // content digests are made first, on several threads when there are many.
  void AddItems(std::vector<ItemData>&& items);
  void RemoveItem(const std::string& uid);
  void RenameItem(const std::string& uid, const std::string& name);
  void SetTags(const std::string& uid, const std::string& tags);
  void SetValue(const std::string& uid, const Value& value);
  void SetGraph(const std::string& uid, const Graph& graph);

  // Lookups of the working state.
  const ItemData* FindItemByName(const std::string& name) const;  // first by uid order
  std::vector<ItemID> GetItemIDs() const;                         // ordered by uid

  // Delivers OnPreCommit; false when a listener vetoed.
  bool NotifyPreCommit();
  void NotifyPostCommit();

 private:
  explicit CMasterItemLibrary(const std::string& libraryId);

  enum class EChange { eTopo, eValue };

  const ItemData& Require(const std::string& uid) const;
  // AddItem, with the item's content digest when the caller has made it.
  void Add(ItemData&& item, const VuskUID* contentDigest);
  // Stores the new state of uid (null: removed), logs it, keeps the asset
  // database and the closures in step and notifies item listeners.
  // contentDigest, when given, is that of after's content.
  void Store(const std::string& uid, std::shared_ptr<const ItemData> after, EChange change,
             bool contentChanged, const VuskUID* contentDigest = nullptr);
  void NotifyItem(const std::string& uid, EChange change, const std::set<ContextIndex>& indices);
  template <class Call>
  void NotifyLibrary(Call call);

  const std::shared_ptr<CLibraryJournal> m_journal;
  mox4::AssetDatabase m_assets;
  LibrarySnapshot::ItemMap m_items;  // the working state
  // The items of m_items by uid, for FindCurrentItem: uids share long
  // prefixes, which make ordered look-ups compare many bytes per step.
  std::unordered_map<std::string, const ItemData*> m_itemIndex;
  int m_batchDepth = 0;
};

}  // namespace datamodel
}  // namespace ondrel
