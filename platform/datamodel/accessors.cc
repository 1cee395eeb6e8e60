/*
 * Gives access to libraries, items and dependency closures through handles that hold a weak
 * context pointer and an index. ResetContext chooses the target and leaves the handle detached;
 * RefreshInterfacePointer must follow, so that the concrete class's AttachInterface can decide
 * whether the target suits it. Lookups through the handle take a temporary strong pointer to the
 * context. Many queries answer an invalid handle with an empty result, while master edits and some
 * slave operations throw.
 */
#include "datamodel/accessors.h"

#include "datamodel/master_library.h"
#include "datamodel/slave_library.h"

namespace ondrel {
namespace datamodel {

// BaseAccessor

BaseAccessor::~BaseAccessor() = default;

// Gives null once the context is gone; otherwise the returned pointer keeps it alive while the
// caller holds it.
ContextPtr BaseAccessor::GetContext() const { return m_context.lock(); }

void BaseAccessor::ResetContext(const ContextPtr& context, ContextIndex index) {
  // Detaches before the assignments below, which may release the last strong pointer to the old
  // context.
  DetachInterface();
  m_attached = false;
  m_context = context;
  // A slave context is kept alive by its accessors. A master is held only weakly, so accessors do
  // not prolong its life and become invalid when it goes.
  m_ownedContext = context && !context->IsMaster() ? context : nullptr;
  // Without a context the index is forced to kNoIndex, so cleared accessors compare equal.
  m_index = context ? index : kNoIndex;
}

// Can be repeated: it detaches, then asks the concrete class again whether the current context and
// index fit.
void BaseAccessor::RefreshInterfacePointer() {
  DetachInterface();
  const ContextPtr context = GetContext();
  m_attached = context && AttachInterface(*context, m_index);
}

// Combines the last attach result with the context's lifetime. It does not look the item up again,
// so an accessor can stay valid after its item is removed.
bool BaseAccessor::IsValid() const { return m_attached && !m_context.expired(); }

void BaseAccessor::Clear() { ResetContext(nullptr, kNoIndex); }

// Attaches anew instead of copying the other's state, because the two may be of different classes
// with different conditions. If the other's context has expired, this accessor ends up cleared.
void BaseAccessor::CopyFromOtherBaseAccessor(const BaseAccessor& other) {
  const ContextPtr context = other.GetContext();
  ResetContext(context, other.m_index);
  if (context) RefreshInterfacePointer();
}

// Equal owners are those where neither comes before the other. Comparing ownership, not addresses,
// still works after a context has expired.
bool BaseAccessor::operator==(const BaseAccessor& o) const {
  return !m_context.owner_before(o.m_context) && !o.m_context.owner_before(m_context) &&
         m_index == o.m_index;
}

// Orders by context owner, then by index. The owner order does not change when a context expires,
// so ordered containers keyed by accessors stay consistent.
bool BaseAccessor::operator<(const BaseAccessor& o) const {
  if (m_context.owner_before(o.m_context)) return true;
  if (o.m_context.owner_before(m_context)) return false;
  return m_index < o.m_index;
}

// An item slot attaches only while its item exists; other kinds of slot need only be in use.
bool BaseAccessor::AttachInterface(CItemLibraryContext& context, ContextIndex index) {
  const CItemLibraryContext::ESlotKind kind = context.GetSlotKind(index);
  if (kind != CItemLibraryContext::ESlotKind::eItem) {
    return kind != CItemLibraryContext::ESlotKind::eNone;
  }
  const std::string* uid = context.GetItemUidAt(index);
  return uid != nullptr && context.FindCurrentItem(*uid) != nullptr;
}

ContextPtr BaseAccessor::RequireContext(const char* operation) const {
  ContextPtr context = IsValid() ? GetContext() : nullptr;
  // Tests the locked pointer, not just IsValid, because the context could end between the two
  // calls.
  if (!context) throw std::logic_error(std::string(operation) + ": the accessor is not valid");
  return context;
}

// ItemLibraryAccessor

bool ItemLibraryAccessor::AttachInterface(CItemLibraryContext&, ContextIndex index) {
  return index == kLibraryIndex;
}

UnspecifiedAccessor ItemLibraryAccessor::GetModel(const ItemID& item, void*) const {
  UnspecifiedAccessor model;
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  if (!context) return model;
  const std::string& uid = ItemIDUnlock::GetItemIDUID(item);
  const ItemData* found = context->FindCurrentItem(uid);
  // The type in the ID must match the item's present kind; otherwise the result is an unattached
  // accessor.
  if (found == nullptr || OndrelType::TypeOfKind(found->m_kind) != item.GetType()) return model;
  model.ResetContext(context, context->GetItemIndex(uid));
  model.RefreshInterfacePointer();
  return model;
}

std::string ItemLibraryAccessor::GetItemName(const ItemID& item, bool display, void*) const {
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  if (!context) return std::string();
  const ItemData* found = context->FindCurrentItem(ItemIDUnlock::GetItemIDUID(item));
  if (found == nullptr) return std::string();
  // For library "core" and item "Add", the display form is "core:Add" and the plain form "Add".
  return display ? context->GetLibraryId() + ":" + found->m_name : found->m_name;
}

std::shared_ptr<const LibrarySnapshot> ItemLibraryAccessor::GetSnapshot() const {
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  return context ? context->GetSnapshot() : nullptr;
}

std::string ItemLibraryAccessor::GetLibraryId() const {
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  return context ? context->GetLibraryId() : std::string();
}

// MasterItemLibraryAccessor

MasterItemLibraryAccessor::MasterItemLibraryAccessor(
    const std::shared_ptr<CMasterItemLibrary>& library) {
  ResetContext(library, kLibraryIndex);
  // During construction the virtual call reaches this class's AttachInterface, even when the
  // object is part of a derived one.
  if (library) RefreshInterfacePointer();
}

bool MasterItemLibraryAccessor::AttachInterface(CItemLibraryContext& context, ContextIndex index) {
  // The master check must come before the unchecked cast below; GetLibrary's cast relies on it as
  // well.
  if (index != kLibraryIndex || !context.IsMaster()) return false;
  m_journal = static_cast<CMasterItemLibrary&>(context).GetJournal();
  return true;
}

std::uint64_t MasterItemLibraryAccessor::GetSyncVersion() const {
  return IsValid() ? m_journal->GetSyncVersion() : 0;
}

std::uint64_t MasterItemLibraryAccessor::GetChangeVersion() const {
  return IsValid() ? m_journal->GetChangeVersion() : 0;
}

// Each call makes a separate slave library on the same journal. The returned accessor holds the
// strong pointer that keeps it alive; an invalid master gives an empty accessor.
SlaveItemLibraryAccessor MasterItemLibraryAccessor::CreateSlave() const {
  SlaveItemLibraryAccessor slave;
  if (!IsValid()) return slave;
  slave.ResetContext(std::make_shared<CSlaveItemLibrary>(m_journal), kLibraryIndex);
  slave.RefreshInterfacePointer();
  return slave;
}

ChangeSet* MasterItemLibraryAccessor::GetChanges(std::uint64_t from, std::uint64_t to) const {
  return IsValid() ? m_journal->GetChanges(from, to) : nullptr;
}

CMasterItemLibrary& MasterItemLibraryAccessor::GetLibrary() const {
  // The master's owner keeps it alive on the editing thread, so the
  // reference outlives the temporary pointer.
  return static_cast<CMasterItemLibrary&>(*RequireContext("MasterItemLibraryAccessor"));
}

// The edits and lookups from here to GetItemIDs go through GetLibrary, so an invalid accessor
// throws std::logic_error instead of dropping the call silently.
void MasterItemLibraryAccessor::BeginChanges() const { GetLibrary().BeginChanges(); }
void MasterItemLibraryAccessor::EndChanges() const { GetLibrary().EndChanges(); }
void MasterItemLibraryAccessor::AddItem(const ItemData& item) const { GetLibrary().AddItem(item); }
void MasterItemLibraryAccessor::RemoveItem(const std::string& uid) const {
  GetLibrary().RemoveItem(uid);
}
void MasterItemLibraryAccessor::RenameItem(const std::string& uid, const std::string& name) const {
  GetLibrary().RenameItem(uid, name);
}
void MasterItemLibraryAccessor::SetTags(const std::string& uid, const std::string& tags) const {
  GetLibrary().SetTags(uid, tags);
}
void MasterItemLibraryAccessor::SetValue(const std::string& uid, const Value& value) const {
  GetLibrary().SetValue(uid, value);
}
void MasterItemLibraryAccessor::SetGraph(const std::string& uid, const Graph& graph) const {
  GetLibrary().SetGraph(uid, graph);
}
const ItemData* MasterItemLibraryAccessor::FindItemByUID(const std::string& uid) const {
  return GetLibrary().FindCurrentItem(uid);
}
const ItemData* MasterItemLibraryAccessor::FindItemByName(const std::string& name) const {
  return GetLibrary().FindItemByName(name);
}
std::vector<ItemID> MasterItemLibraryAccessor::GetItemIDs() const {
  return GetLibrary().GetItemIDs();
}

// SlaveItemLibraryAccessor

bool SlaveItemLibraryAccessor::AttachInterface(CItemLibraryContext& context, ContextIndex index) {
  return index == kLibraryIndex && !context.IsMaster();
}

CSlaveItemLibrary& SlaveItemLibraryAccessor::Slave(const char* operation) const {
  // Slave contexts are owned by their accessors, this one included.
  return static_cast<CSlaveItemLibrary&>(*RequireContext(operation));
}

std::uint64_t SlaveItemLibraryAccessor::GetSyncVersion() const {
  // Tests validity first so that an invalid accessor gives 0; Slave alone would throw.
  return IsValid() ? Slave("GetSyncVersion").GetSyncVersion() : 0;
}

bool SlaveItemLibraryAccessor::ApplyChanges(const ChangeSet* changes) const {
  return IsValid() && Slave("ApplyChanges").ApplyChanges(changes);
}

// Unlike ApplyChanges, which returns false, this throws on an invalid accessor.
void SlaveItemLibraryAccessor::Resync() const { Slave("Resync").Resync(); }

// Tells a missing item from a slave that is behind. With the slave at version 3 and the master at
// 5, a miss throws OutOfSynchException; with both at 5 it returns null.
const ItemData* SlaveItemLibraryAccessor::FindItemChecked(const ItemID& item) const {
  CSlaveItemLibrary& slave = Slave("FindItemChecked");
  const std::shared_ptr<const LibrarySnapshot> snapshot = slave.GetSnapshot();
  // Versions are compared only after a miss, so an item that is found may come from an older
  // version than the master's.
  if (const ItemData* found = snapshot->FindItem(item)) return found;
  if (slave.GetMasterSyncVersion() > slave.GetSyncVersion()) {
    throw OutOfSynchException("slave library of '" + slave.GetLibraryId() + "' at version " +
                              std::to_string(slave.GetSyncVersion()) + " lacks item '" +
                              ItemIDUnlock::GetItemIDUID(item) + "' and the master is at " +
                              std::to_string(slave.GetMasterSyncVersion()));
  }
  return nullptr;
}

// Item accessors

bool ItemAccessor::AttachInterface(CItemLibraryContext& context, ContextIndex index) {
  // Needs only a known UID at the index, not a current item, so the accessor can also attach to an
  // item that has been removed.
  return context.GetItemUidAt(index) != nullptr;
}

ItemID ItemAccessor::GetItemID() const {
  const ItemData* item = GetItemData();
  if (item != nullptr) return ItemID::Of(*item);
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  const std::string* uid = context ? context->GetItemUidAt(GetContextIndex()) : nullptr;
  // When the item is gone but its UID is known, the ID keeps the UID and has a null type.
  return uid != nullptr ? ItemID(*uid, nullptr) : ItemID();
}

const ItemData* ItemAccessor::GetItemData() const {
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  const std::string* uid = context ? context->GetItemUidAt(GetContextIndex()) : nullptr;
  // Looks the item up by UID on each call, so the answer follows the context's current state; null
  // means the item is gone or the accessor is invalid.
  return uid != nullptr ? context->FindCurrentItem(*uid) : nullptr;
}

bool CompoundAccessor::AttachInterface(CItemLibraryContext& context, ContextIndex index) {
  const std::string* uid = context.GetItemUidAt(index);
  const ItemData* item = uid != nullptr ? context.FindCurrentItem(*uid) : nullptr;
  // The kind is checked here, when attaching, and not again by IsValid.
  return item != nullptr && item->m_kind == ItemKind::kCompound;
}

// CompoundAndDependenciesAccessor

CompoundAndDependenciesAccessor CompoundAndDependenciesAccessor::Create(
    const CompoundAccessor& compound) {
  CompoundAndDependenciesAccessor closure;
  closure.Rebuild(compound);
  return closure;
}

void CompoundAndDependenciesAccessor::Rebuild(const CompoundAccessor& compound) {
  const ContextPtr context = compound.IsValid() ? compound.GetContext() : nullptr;
  const std::string* uid = context ? context->GetItemUidAt(compound.GetContextIndex()) : nullptr;
  // An invalid compound, or an index without a UID, clears the closure accessor, so no earlier
  // closure stays visible.
  if (uid == nullptr) {
    Clear();
    return;
  }
  if (IsValid() && GetContext() == context) {
    // In the same context the existing closure is recomputed in place and keeps its index. The
    // root must be set first, because ComputeClosure receives nothing but the closure.
    m_closure->m_root = *uid;
    context->ComputeClosure(*m_closure);
    return;
  }
  const std::shared_ptr<CItemLibraryContext::SClosure> made = context->CreateClosure(*uid);
  // The refresh finds the new closure by this index and stores it in m_closure.
  ResetContext(context, made->m_index);
  RefreshInterfacePointer();
}

bool CompoundAndDependenciesAccessor::AttachInterface(CItemLibraryContext& context,
                                                      ContextIndex index) {
  m_closure = context.FindClosure(index);
  return m_closure != nullptr;
}

void CompoundAndDependenciesAccessor::GetItemIDs(std::vector<ItemID>& items) const {
  // Emptied before the validity test, so an invalid accessor leaves no old IDs in the caller's
  // vector.
  items.clear();
  const ContextPtr context = IsValid() ? GetContext() : nullptr;
  if (!context) return;
  items.reserve(m_closure->m_order.size());
  for (std::uint32_t serial : m_closure->m_order) {
    // Entries without an item are skipped, so the list can be shorter than the closure's order.
    if (const ItemData* item = m_closure->Entry(serial).second.m_item)
      items.push_back(ItemID::Of(*item));
  }
}

}  // namespace datamodel
}  // namespace ondrel
