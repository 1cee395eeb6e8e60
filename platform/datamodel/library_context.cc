/*
 * Keeps one library's registrations, its index table and its closures, the lists of items that a
 * compound depends on through node references. Listeners are stored under rising serials; a
 * delivery collects serials and looks each one up again before the call. Closures are computed
 * over uid records that cache each uid's item and references, so a record has to be current before
 * a closure that uses it is computed. Each record's serial is also its position in the array of
 * visit marks, which lets a walk mark uids without hashing their text. The context holds closures
 * weakly and drops expired entries a few at a time as new ones are made.
 */
#include "datamodel/library_context.h"

#include <iterator>

namespace ondrel {
namespace datamodel {

// Slot 0 is taken by the library from the start, so GetItemIndex and CreateClosure hand out
// indices from 1.
CItemLibraryContext::CItemLibraryContext(std::string libraryId)
    : m_libraryId(std::move(libraryId)), m_slotKinds{ESlotKind::eLibrary} {}

CItemLibraryContext::~CItemLibraryContext() = default;

// Default for a context without an asset database; digest is left untouched, so callers must go by
// the result.
bool CItemLibraryContext::FindContentDigest(const std::string&, VuskUID&) const { return false; }

bool CItemLibraryContext::RegisterNotification(IItemLibraryNotification* listener, long kind,
                                               ContextIndex index) {
  if (listener == nullptr || kind != kLibraryNotificationKind) return false;
  return Register(SRegistration{kind, index, listener, nullptr});
}

bool CItemLibraryContext::RegisterNotification(IBaseClassificationItemNotification* listener,
                                               long kind, ContextIndex index) {
  if (listener == nullptr || kind != kItemNotificationKind) return false;
  return Register(SRegistration{kind, index, nullptr, listener});
}

bool CItemLibraryContext::UnregisterNotification(IItemLibraryNotification* listener, long kind,
                                                 ContextIndex index) {
  return Unregister(SRegistration{kind, index, listener, nullptr});
}

bool CItemLibraryContext::UnregisterNotification(IBaseClassificationItemNotification* listener,
                                                 long kind, ContextIndex index) {
  return Unregister(SRegistration{kind, index, nullptr, listener});
}

// The index may name any existing slot, whatever its kind. Serials are never reused, so a listener
// that registers again during a delivery is not taken for its earlier registration.
bool CItemLibraryContext::Register(const SRegistration& registration) {
  if (GetSlotKind(registration.m_index) == ESlotKind::eNone) return false;
  m_registrations.emplace(m_nextSerial++, registration);
  return true;
}

// Drops the oldest registration that matches in all four fields. One made twice under the same
// kind and index therefore needs two calls.
bool CItemLibraryContext::Unregister(const SRegistration& r) {
  for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
    const SRegistration& s = it->second;
    if (s.m_kind == r.m_kind && s.m_index == r.m_index && s.m_library == r.m_library &&
        s.m_item == r.m_item) {
      m_registrations.erase(it);
      return true;
    }
  }
  return false;
}

// Compares bare addresses, so the caller must pass the interface pointer it registered; with
// multiple inheritance the address of the whole object can differ.
std::size_t CItemLibraryContext::CountRegistrations(const void* listener) const {
  std::size_t count = 0;
  for (const auto& entry : m_registrations) {
    const SRegistration& s = entry.second;
    if (static_cast<const void*>(s.m_library) == listener ||
        static_cast<const void*>(s.m_item) == listener) {
      ++count;
    }
  }
  return count;
}

// Selects by kind alone: a library listener is collected whatever index it registered with.
std::vector<std::uint64_t> CItemLibraryContext::CollectLibraryListeners() const {
  std::vector<std::uint64_t> serials;
  for (const auto& entry : m_registrations) {
    if (entry.second.m_kind == kLibraryNotificationKind) serials.push_back(entry.first);
  }
  return serials;
}

std::vector<std::uint64_t> CItemLibraryContext::CollectItemListeners(
    const std::set<ContextIndex>& indices) const {
  std::vector<std::uint64_t> serials;
  for (const auto& entry : m_registrations) {
    if (entry.second.m_kind == kItemNotificationKind && indices.count(entry.second.m_index) != 0) {
      serials.push_back(entry.first);
    }
  }
  return serials;
}

// The pointer leads into the registration table and is valid until that registration is dropped,
// which the listener being called may do itself.
const CItemLibraryContext::SRegistration* CItemLibraryContext::IsStillRegistered(
    std::uint64_t serial) const {
  auto it = m_registrations.find(serial);
  return it == m_registrations.end() ? nullptr : &it->second;
}

// Any index outside the table gives eNone, negative ones included. In a new context 0 gives
// eLibrary, while -1 and 1 give eNone.
CItemLibraryContext::ESlotKind CItemLibraryContext::GetSlotKind(ContextIndex index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_slotKinds.size()) return ESlotKind::eNone;
  return m_slotKinds[static_cast<std::size_t>(index)];
}

// Does not check that the item exists. Slots are only ever appended, so indices stay valid: if "a"
// gets 1 and a closure then gets 2, "b" gets 3 and "a" still gives 1.
ContextIndex CItemLibraryContext::GetItemIndex(const std::string& uid) {
  auto it = m_itemSlots.find(uid);
  if (it != m_itemSlots.end()) return it->second;
  const auto index = static_cast<ContextIndex>(m_slotKinds.size());
  m_slotKinds.push_back(ESlotKind::eItem);
  m_itemSlots.emplace(uid, index);
  m_slotUids.emplace(index, uid);
  return index;
}

const std::string* CItemLibraryContext::GetItemUidAt(ContextIndex index) const {
  auto it = m_slotUids.find(index);
  return it == m_slotUids.end() ? nullptr : &it->second;
}

std::shared_ptr<CItemLibraryContext::SClosure> CItemLibraryContext::CreateClosure(
    const std::string& root) {
  auto closure = std::make_shared<SClosure>();
  // Must be read before the slot is pushed, since the table's size is the new slot's index.
  closure->m_index = static_cast<ContextIndex>(m_slotKinds.size());
  closure->m_root = root;
  closure->m_records = &m_recordsBySerial;
  m_slotKinds.push_back(ESlotKind::eClosure);
  ComputeClosure(*closure);
  PruneSomeClosures();
  // The new index is higher than every key in the map, so the end is the exact place for it.
  m_closures.emplace_hint(m_closures.end(), closure->m_index, closure);
  return closure;
}

void CItemLibraryContext::PruneSomeClosures() {
  // Each closure made looks at the next two records, going round the
  // table: a record nobody uses goes within a round, the table stays
  // within a few times the closures in use, and no call walks all of it
  // (at tens of thousands of closures that took milliseconds).
  constexpr int kRecordsPerClosure = 2;
  // The record noted last time may be gone; lower_bound then goes on with the next one. With
  // records 1, 4 and 7 and a start at 4, this call looks at 4 and 7 and the next begins at 1.
  auto it = m_closures.lower_bound(m_pruneFrom);
  for (int i = 0; i < kRecordsPerClosure; ++i) {
    if (it == m_closures.end()) it = m_closures.begin();
    if (it == m_closures.end()) return;
    it = it->second.expired() ? m_closures.erase(it) : std::next(it);
  }
  m_pruneFrom = it == m_closures.end() ? 0 : it->first;
}

// Null both for an index that never named a closure and for a closure that has expired, whether or
// not its record was pruned yet.
std::shared_ptr<CItemLibraryContext::SClosure> CItemLibraryContext::FindClosure(
    ContextIndex index) const {
  auto it = m_closures.find(index);
  return it == m_closures.end() ? nullptr : it->second.lock();
}

void CItemLibraryContext::ComputeClosure(SClosure& closure) const { ComputeClosure(closure, true); }

void CItemLibraryContext::WalkClosure(SClosure& closure) const { ComputeClosure(closure, false); }

void CItemLibraryContext::ComputeClosure(SClosure& closure, bool shareCallees) const {
  // Depth first, in node order, each uid once; the compound comes first. A
  // uid is visited in this pass when its record carries the pass number.
  // Below a compound that the root instances, the walk would find the
  // items of that compound's own closure in its order, less those visited
  // already, unless that closure leads back to the root (a cycle): such a
  // closure, when current, is taken instead of walking it again.
  closure.m_order.clear();
  closure.m_reach.clear();
  // Passes count from 1 and new records carry 0, so a record made during the walk counts as
  // unvisited.
  const std::uint64_t pass = ++m_closurePass;
  UidEntry& root = Record(closure.m_root);
  m_visitedPassBySerial[root.second.m_serial] = pass;
  std::vector<std::uint32_t> walked{root.second.m_serial};  // reached by walking, in no order
  std::vector<std::shared_ptr<const SClosure>> taken;
  // With no item behind the root the order stays empty, but the reach still holds the root, so the
  // closure can be found when the item comes back.
  if (root.second.m_item != nullptr) {
    closure.m_order.push_back(root.second.m_serial);
    const std::vector<UidEntry*>& references = ReferencesOf(root);  // the last node's first
    // Reversed again, so the callees are taken in node order.
    for (auto callee = references.rbegin(); callee != references.rend(); ++callee) {
      if (m_visitedPassBySerial[(*callee)->second.m_serial] == pass) continue;
      std::shared_ptr<const SClosure> shared =
          shareCallees ? ShareableClosure(**callee, closure, root) : nullptr;
      if (!shared) {
        Walk(**callee, pass, closure, walked);
        continue;
      }
      // If the root references A then B, and both reference C, the walk gives root, A, C. B's
      // closure (B, C) then adds just B.
      for (std::uint32_t serial : shared->m_order) {
        std::uint64_t& visited = m_visitedPassBySerial[serial];
        if (visited == pass) continue;
        visited = pass;
        closure.m_order.push_back(serial);
      }
      taken.push_back(std::move(shared));
    }
  }
  std::sort(walked.begin(), walked.end());
  closure.m_reach = std::move(walked);
  // A taken closure's missing uids are in its reach but not its order, so they were not marked
  // above and may also have been walked. The union removes such duplicates; it needs both inputs
  // sorted, as does Reaches.
  for (const std::shared_ptr<const SClosure>& shared : taken) {
    std::vector<std::uint32_t> reach;
    reach.reserve(closure.m_reach.size() + shared->m_reach.size());
    std::set_union(closure.m_reach.begin(), closure.m_reach.end(), shared->m_reach.begin(),
                   shared->m_reach.end(), std::back_inserter(reach));
    closure.m_reach.swap(reach);
  }
  closure.m_order.shrink_to_fit();
  closure.m_reach.shrink_to_fit();
  // Sized for every uid known at once (cheap while empty), so that growing
  // it later does not rehash tens of thousands of entries within one call.
  if (m_closureOfRoot.empty()) m_closureOfRoot.reserve(m_uidRecords.size());
  // Record addresses are stable keys, because unordered_map does not move its elements when it
  // rehashes. A newer closure of the same root replaces the older one here.
  m_closureOfRoot[&root] = closure.m_index;
}

// Uses its own stack, so deep reference chains do not deepen the call stack. A uid can be pending
// several times; marking it when popped, not when pushed, keeps the order of a recursive walk.
void CItemLibraryContext::Walk(UidEntry& start, std::uint64_t pass, SClosure& closure,
                               std::vector<std::uint32_t>& reached) const {
  std::vector<UidEntry*> pending{&start};
  while (!pending.empty()) {
    UidEntry& entry = *pending.back();
    pending.pop_back();
    std::uint64_t& visited = m_visitedPassBySerial[entry.second.m_serial];
    if (visited == pass) continue;
    visited = pass;
    reached.push_back(entry.second.m_serial);
    // A uid without an item counts as reached but has no references to follow and no place in the
    // order.
    if (entry.second.m_item == nullptr) continue;
    closure.m_order.push_back(entry.second.m_serial);
    // May make records and so reallocate the array of visit marks; the visited reference above
    // must not be used after this.
    const std::vector<UidEntry*>& references = ReferencesOf(entry);
    pending.insert(pending.end(), references.begin(), references.end());
  }
}

std::shared_ptr<const CItemLibraryContext::SClosure> CItemLibraryContext::ShareableClosure(
    const UidEntry& entry, const SClosure& closure, const UidEntry& root) const {
  const auto index = m_closureOfRoot.find(&entry);
  if (index == m_closureOfRoot.end()) return nullptr;
  std::shared_ptr<const SClosure> found = FindClosure(index->second);
  if (!found || found.get() == &closure || found->m_root != entry.first) return nullptr;
  // Say the root references B then A, and B references the root then C. Walking gives root, B, C,
  // A, but B's own closure runs B, root, A, C, so taking it would change the order.
  if (found->Reaches(&root)) return nullptr;
  return found;
}

CItemLibraryContext::UidEntry& CItemLibraryContext::Entry(const std::string& uid,
                                                          bool& made) const {
  const auto inserted = m_uidRecords.try_emplace(uid);
  made = inserted.second;
  // Records are never erased: a serial names one record for good.
  if (made) {
    inserted.first->second.m_serial = static_cast<std::uint32_t>(m_recordsBySerial.size());
    // Both arrays grow together with the serial, so a serial is a valid position in each.
    m_recordsBySerial.push_back(&*inserted.first);
    m_visitedPassBySerial.push_back(0);
  }
  return *inserted.first;
}

CItemLibraryContext::UidEntry& CItemLibraryContext::Record(const std::string& uid) const {
  bool made = false;
  UidEntry& entry = Entry(uid, made);
  if (made) Refresh(entry);
  return entry;
}

// The entry must have an item. The list is rebuilt when the item version has moved; a record's
// first Refresh or update raises that to 1, so an unfilled list is never taken as current.
// References run last node first, so Walk's stack pops the first node's first.
const std::vector<CItemLibraryContext::UidEntry*>& CItemLibraryContext::ReferencesOf(
    UidEntry& entry) const {
  SUidRecord& record = entry.second;
  if (record.m_referencesVersion != record.m_itemVersion) {
    record.m_references.clear();
    const std::vector<Node>& nodes = record.m_item->m_graph.m_nodes;
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
      if (!node->m_ref.empty()) record.m_references.push_back(&Record(node->m_ref));
    }
    record.m_references.shrink_to_fit();
    record.m_referencesVersion = record.m_itemVersion;
  }
  return record.m_references;
}

const CItemLibraryContext::UidEntry* CItemLibraryContext::UpdateUidRecord(const std::string& uid,
                                                                          const ItemData* item) {
  auto it = m_uidRecords.find(uid);
  if (it == m_uidRecords.end()) return nullptr;
  it->second.m_item = item;
  it->second.m_hasContent = FindContentDigest(uid, it->second.m_contentDigest);
  // Raised even if the item's address is unchanged, because its graph may have been edited in
  // place.
  ++it->second.m_itemVersion;
  return &*it;
}

const CItemLibraryContext::UidEntry* CItemLibraryContext::UpdateUidRecord(
    const std::string& uid, const ItemData& item, const VuskUID& contentDigest) {
  bool made = false;
  // Uses Entry rather than Record to skip the look-ups of Refresh, since the fields are all set
  // here. The record keeps the item's address, so the item must stay in place until the next
  // update.
  UidEntry& entry = Entry(uid, made);
  entry.second.m_item = &item;
  entry.second.m_contentDigest = contentDigest;
  entry.second.m_hasContent = true;
  ++entry.second.m_itemVersion;
  return &entry;
}

void CItemLibraryContext::RefreshUidRecords() {
  for (UidEntry& entry : m_uidRecords) Refresh(entry);
}

void CItemLibraryContext::Refresh(UidEntry& entry) const {
  entry.second.m_item = FindCurrentItem(entry.first);
  // When this gives false, the stored digest means nothing.
  entry.second.m_hasContent = FindContentDigest(entry.first, entry.second.m_contentDigest);
  ++entry.second.m_itemVersion;
}

// In the order the closures were made. The returned pointers keep them alive while the caller
// works through the list.
std::vector<std::shared_ptr<CItemLibraryContext::SClosure>> CItemLibraryContext::LiveClosures()
    const {
  std::vector<std::shared_ptr<SClosure>> live;
  for (const auto& entry : m_closures) {
    if (auto closure = entry.second.lock()) live.push_back(std::move(closure));
  }
  return live;
}

}  // namespace datamodel
}  // namespace ondrel
