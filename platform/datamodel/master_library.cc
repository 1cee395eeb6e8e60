/*
 * Edits items by replacement: a change goes into a copy, so snapshots and log entries that share
 * the old item keep it as it was. The edit methods check their arguments, open a batch scope and
 * hand the new item to Store, which updates the working maps, the asset database and the closures,
 * logs the edit and calls item listeners. Closing the outermost batch publishes the working state
 * if an edit was logged. Listeners run synchronously, so they can re-enter the library in the
 * middle of an edit.
 */
#include "datamodel/master_library.h"

#include <cstddef>
#include <stdexcept>

#include "datamodel/accessors.h"
#include "datamodel/content_digest.h"
#include "datamodel/parallel_runs.h"

namespace ondrel {
namespace datamodel {

namespace {

// Opens a batch for one edit when none is open.
class CEditScope {
 public:
  explicit CEditScope(CMasterItemLibrary& library) : m_library(library) {
    m_library.BeginChanges();
  }
  // Publishing or a listener may throw from EndChanges. Destructors are noexcept by default, so
  // without noexcept(false) such an exception would end the program instead of reaching the
  // caller.
  ~CEditScope() noexcept(false) { m_library.EndChanges(); }
  CEditScope(const CEditScope&) = delete;
  CEditScope& operator=(const CEditScope&) = delete;

 private:
  CMasterItemLibrary& m_library;
};

void CheckKind(const ItemData& item, ItemKind kind, const char* operation) {
  if (item.m_kind != kind) {
    throw std::invalid_argument(std::string(operation) + ": item '" + item.m_uid + "' is " +
                                (item.m_kind == ItemKind::kValue ? "a value item" : "a compound"));
  }
}

}  // namespace

std::shared_ptr<CMasterItemLibrary> CMasterItemLibrary::Create(const std::string& libraryId) {
  return std::shared_ptr<CMasterItemLibrary>(new CMasterItemLibrary(libraryId));
}

CMasterItemLibrary::CMasterItemLibrary(const std::string& libraryId)
    : CItemLibraryContext(libraryId), m_journal(std::make_shared<CLibraryJournal>(libraryId)) {}

// Listeners are not told: a listener that outlived its registration would
// be called after its end. Accessors on the library turn not valid instead.
CMasterItemLibrary::~CMasterItemLibrary() = default;

std::shared_ptr<const LibrarySnapshot> CMasterItemLibrary::GetSnapshot() const {
  return m_journal->GetSnapshot();
}

const ItemData* CMasterItemLibrary::FindCurrentItem(const std::string& uid) const {
  auto it = m_itemIndex.find(uid);
  return it == m_itemIndex.end() ? nullptr : it->second;
}

bool CMasterItemLibrary::FindContentDigest(const std::string& uid, VuskUID& digest) const {
  const mox4::MOXHandle<mox4::IValueAsset> value = m_assets.GetValueAsset(mox4::DbObjectId(uid));
  if (value.IsNull()) return false;
  digest = value.GetInstance()->GetContentDigest();
  return true;
}

void CMasterItemLibrary::BeginChanges() {
  // The depth rises before listeners are told, so an edit made from OnBeginChanges nests in this
  // batch instead of announcing another.
  if (m_batchDepth++ > 0) return;
  NotifyLibrary([](IItemLibraryNotification& l, ItemLibraryAccessor& a) { l.OnBeginChanges(a); });
}

void CMasterItemLibrary::EndChanges() {
  if (m_batchDepth == 0) throw std::logic_error("EndChanges without BeginChanges");
  if (--m_batchDepth > 0) return;
  // Equal versions mean nothing was logged since the last publication, so an empty batch publishes
  // nothing. With change version 7 and sync version 5, one snapshot of version 7 goes out. The map
  // is copied, but its items are shared.
  if (m_journal->GetChangeVersion() != m_journal->GetSyncVersion()) {
    m_journal->Publish(std::make_shared<const LibrarySnapshot>(
        GetLibraryId(), m_journal->GetChangeVersion(), m_items));
  }
  NotifyLibrary([](IItemLibraryNotification& l, ItemLibraryAccessor& a) { l.OnEndChanges(a); });
}

const ItemData& CMasterItemLibrary::Require(const std::string& uid) const {
  const ItemData* item = FindCurrentItem(uid);
  if (item == nullptr) throw std::invalid_argument("no item with uid '" + uid + "'");
  return *item;
}

void CMasterItemLibrary::AddItem(const ItemData& item) { AddItem(ItemData(item)); }

void CMasterItemLibrary::AddItem(ItemData&& item) { Add(std::move(item), nullptr); }

void CMasterItemLibrary::AddItems(std::vector<ItemData>&& items) {
  // A digest that could not be made here (out of memory) is made again by
  // Add on this thread, where the error then reaches the caller.
  std::vector<VuskUID> digests(items.size());
  // Elements are char because threads write neighbouring ones at the same time; vector<bool> packs
  // them into shared bytes, which would be a data race.
  std::vector<char> made(items.size(), 0);
  ForEachRun(items.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // ForEachRun requires work that does not throw: an exception leaving a helper thread would
      // terminate the process.
      try {
        digests[i] = ComputeContentDigest(items[i]);
        made[i] = 1;
      } catch (...) {
        // left for Add
      }
    }
  });
  for (std::size_t i = 0; i < items.size(); ++i)
    Add(std::move(items[i]), made[i] ? &digests[i] : nullptr);
}

void CMasterItemLibrary::Add(ItemData&& item, const VuskUID* contentDigest) {
  // Both checks come before the scope opens, so a rejected item causes no batch events and no new
  // version.
  if (item.m_uid.empty()) throw std::invalid_argument("AddItem: the uid is empty");
  if (FindCurrentItem(item.m_uid) != nullptr) {
    throw std::invalid_argument("AddItem: an item with uid '" + item.m_uid + "' exists");
  }
  CEditScope scope(*this);
  auto stored = std::make_shared<const ItemData>(std::move(item));
  const std::string& uid = stored->m_uid;  // lives as long as the library holds the item
  // uid refers to the string inside the shared item, not to the pointer, so moving stored away
  // leaves it valid.
  Store(uid, std::move(stored), EChange::eTopo, true, contentDigest);
}

void CMasterItemLibrary::RemoveItem(const std::string& uid) {
  Require(uid);
  CEditScope scope(*this);
  Store(uid, nullptr, EChange::eTopo, true);
}

void CMasterItemLibrary::RenameItem(const std::string& uid, const std::string& name) {
  auto edited = std::make_shared<ItemData>(Require(uid));
  edited->m_name = name;
  CEditScope scope(*this);
  Store(uid, std::move(edited), EChange::eTopo, false);
  // Read again after Store, which has replaced the item, and kept as a value so that it does not
  // depend on the item staying in place while listeners run.
  const ItemID id = ItemID::Of(Require(uid));
  NotifyLibrary(
      [&](IItemLibraryNotification& l, ItemLibraryAccessor& a) { l.ItemNameChanged(a, id); });
}

void CMasterItemLibrary::SetTags(const std::string& uid, const std::string& tags) {
  auto edited = std::make_shared<ItemData>(Require(uid));
  edited->m_tags = tags;
  CEditScope scope(*this);
  Store(uid, std::move(edited), EChange::eTopo, false);
  const ItemID id = ItemID::Of(Require(uid));
  NotifyLibrary([&](IItemLibraryNotification& l, ItemLibraryAccessor& a) {
    l.ItemTagsChanged(a, id, tags.c_str());
  });
}

void CMasterItemLibrary::SetValue(const std::string& uid, const Value& value) {
  auto edited = std::make_shared<ItemData>(Require(uid));
  // Checked on the private copy before the batch opens, so a wrong kind leaves the library
  // untouched.
  CheckKind(*edited, ItemKind::kValue, "SetValue");
  edited->m_value = value;
  CEditScope scope(*this);
  Store(uid, std::move(edited), EChange::eValue, true);
}

void CMasterItemLibrary::SetGraph(const std::string& uid, const Graph& graph) {
  auto edited = std::make_shared<ItemData>(Require(uid));
  CheckKind(*edited, ItemKind::kCompound, "SetGraph");
  edited->m_graph = graph;
  CEditScope scope(*this);
  Store(uid, std::move(edited), EChange::eTopo, true);
}

void CMasterItemLibrary::Store(const std::string& uid, std::shared_ptr<const ItemData> after,
                               EChange change, bool contentChanged, const VuskUID* contentDigest) {
  // Taken before the maps change, because the log needs the earlier state: a slave refuses an edit
  // whose flag disagrees with its own items.
  const bool existed = m_items.count(uid) != 0;
  const mox4::DbObjectId objectId(uid);
  const UidEntry* record = nullptr;
  if (after) {
    VuskUID digest;
    if (contentChanged) {
      digest = contentDigest != nullptr ? *contentDigest : ComputeContentDigest(*after);
      m_assets.PutValueAsset(objectId, digest);
    }
    // The index holds a raw pointer to an item that m_items owns, so both must change together. It
    // is redirected first, since the assignment below may destroy the old item.
    m_itemIndex[uid] = after.get();
    m_items[uid] = after;
    record =
        contentChanged ? UpdateUidRecord(uid, *after, digest) : UpdateUidRecord(uid, after.get());
  } else {
    m_assets.RemoveValueAsset(objectId);
    m_items.erase(uid);
    m_itemIndex.erase(uid);
    record = UpdateUidRecord(uid, nullptr);
  }
  // The last use of after, which is empty from here on. Logging comes before the listener calls,
  // so listeners already see the new change version.
  m_journal->Record(uid, existed, std::move(after));
  // Name and tag edits stop here: they are logged for slaves, but their listeners are called by
  // RenameItem and SetTags.
  if (!contentChanged) return;

  // Listeners of the item and of every closure that held it before the
  // edit or holds it after.
  std::set<ContextIndex> indices{GetItemIndex(uid)};
  if (record != nullptr) {
    for (const auto& closure : LiveClosures()) {
      if (!closure->Reaches(record)) continue;
      indices.insert(closure->m_index);
      // A value edit alters no graph, so what the closure holds stays the same and needs no new
      // walk.
      if (change == EChange::eTopo) WalkClosure(*closure);
    }
  }
  NotifyItem(uid, change, indices);
}

void CMasterItemLibrary::NotifyItem(const std::string& uid, EChange change,
                                    const std::set<ContextIndex>& indices) {
  ItemAccessor accessor;
  accessor.ResetContext(shared_from_this(), GetItemIndex(uid));
  accessor.RefreshInterfacePointer();
  // Serials are collected first and looked up again before each call, because a listener may
  // unregister itself or others. One removed by an earlier callback is skipped rather than reached
  // through a stale registration.
  for (std::uint64_t serial : CollectItemListeners(indices)) {
    const SRegistration* registration = IsStillRegistered(serial);
    if (registration == nullptr) continue;
    if (change == EChange::eTopo) {
      registration->m_item->OnTopoChange(accessor);
    } else {
      registration->m_item->OnValueChange(accessor);
    }
  }
}

template <class Call>
void CMasterItemLibrary::NotifyLibrary(Call call) {
  ItemLibraryAccessor accessor;
  if (auto self = weak_from_this().lock()) {
    accessor.ResetContext(self, kLibraryIndex);
    accessor.RefreshInterfacePointer();
  }
  for (std::uint64_t serial : CollectLibraryListeners()) {
    const SRegistration* registration = IsStillRegistered(serial);
    if (registration != nullptr) call(*registration->m_library, accessor);
  }
}

const ItemData* CMasterItemLibrary::FindItemByName(const std::string& name) const {
  // Walks the ordered map rather than the unordered index, so duplicates resolve predictably: if
  // uids a7 and b2 share a name, a7 is returned. The cost grows with the number of items.
  for (const auto& entry : m_items) {
    if (entry.second->m_name == name) return entry.second.get();
  }
  return nullptr;
}

std::vector<ItemID> CMasterItemLibrary::GetItemIDs() const {
  std::vector<ItemID> ids;
  ids.reserve(m_items.size());
  for (const auto& entry : m_items) ids.push_back(ItemID::Of(*entry.second));
  return ids;
}

bool CMasterItemLibrary::NotifyPreCommit() {
  // One flag is passed to each listener in turn, and a veto does not cut the round short, so later
  // listeners still hear the event.
  bool veto = false;
  NotifyLibrary(
      [&](IItemLibraryNotification& l, ItemLibraryAccessor& a) { l.OnPreCommit(a, &veto); });
  return !veto;
}

void CMasterItemLibrary::NotifyPostCommit() {
  NotifyLibrary([](IItemLibraryNotification& l, ItemLibraryAccessor& a) { l.OnPostCommit(a); });
}

}  // namespace datamodel
}  // namespace ondrel
