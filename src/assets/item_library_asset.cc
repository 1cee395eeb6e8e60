/*
 * Turns change notifications for a set of watched items into dirty marks on one tracked asset, and
 * hashes the same set into that asset's stamp. SetFrom names the item and has ComputeDependencies
 * fill the map, in which each entry owns one registration with the data model. A topology change
 * also marks the set stale, and the next OnEndChanges computes it again. The stamp and its inputs
 * both walk the map as it stands, so before that call they still cover the old set.
 */
#include "assets/item_library_asset.h"

#include <boost/endian/conversion.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assetdb/asset_database.h"
#include "assetdb/binary_writer.h"
#include "assetdb/db_object_id.h"
#include "datamodel/internal.h"

namespace ondrel {
namespace compiler {

namespace {

// Registering and unregistering pass this same kind, so an entry ends the registration it made.
const long kItemNotification = 52;

}  // namespace

// --- CItemNotificationAccessor ---

CItemNotificationAccessor::CItemNotificationAccessor(const CItemNotificationAccessor& other)
    : m_accessor(other.m_accessor), m_listener(other.m_listener) {
  // Each entry's destructor unregisters once, so a copy needs a registration of its own.
  if (m_listener != nullptr) Register();
}

CItemNotificationAccessor::~CItemNotificationAccessor() {
  if (m_listener != nullptr && m_accessor.IsValid()) {
    // Has to come before Clear, since the context and index are read from the accessor.
    m_accessor.GetContext()->UnregisterNotification(m_listener, kItemNotification,
                                                    m_accessor.GetContextIndex());
    m_accessor.Clear();
    m_listener = nullptr;
  }
}

// Expects an entry that is not bound yet: an earlier registration is not ended here. The accessor
// is set first because Register reads the context and index from it.
void CItemNotificationAccessor::Bind(
    ondrel::datamodel::IBaseClassificationItemNotification* listener,
    const ondrel::datamodel::BaseAccessor& source) {
  m_accessor.ResetContext(source.GetContext(), source.GetContextIndex());
  if (m_accessor.GetContext() != nullptr) m_accessor.RefreshInterfacePointer();
  m_listener = listener;
  Register();
}

void CItemNotificationAccessor::Register() {
  if (m_accessor.IsValid()) {
    m_accessor.GetContext()->RegisterNotification(m_listener, kItemNotification,
                                                  m_accessor.GetContextIndex());
  }
}

// --- CItemLibraryAsset ---

CItemLibraryAsset::CItemLibraryAsset(const CItemLibraryAsset& other)
    : m_versionedAsset(other.m_versionedAsset),
      m_item(other.m_item),
      m_library(other.m_library),
      m_dependenciesStale(other.m_dependenciesStale) {
  // Binds new entries instead of copying the old ones, whose listener would still be the other
  // holder.
  for (const auto& [id, entry] : other.m_dependencies)
    m_dependencies[id].Bind(this, entry.GetAccessor());
}

// Ends the registrations, which name this object as listener, while the other members still exist.
CItemLibraryAsset::~CItemLibraryAsset() { ClearDependencies(); }

void CItemLibraryAsset::OnTopoChange(ondrel::datamodel::ItemAccessor&) { OnContentTopoChange(); }

void CItemLibraryAsset::OnValueChange(ondrel::datamodel::ItemAccessor&) { OnContentValueChange(); }

void CItemLibraryAsset::OnUIChange(ondrel::datamodel::ItemAccessor&) {}

void CItemLibraryAsset::SetFrom(const ondrel::datamodel::ItemLibraryAccessor& library,
                                const ondrel::datamodel::ItemID& item,
                                kesh::fwk::IVersionedAsset* asset) {
  // Old registrations go before the fields change; the new fields are set before
  // ComputeDependencies, because overrides read them through Item and Library.
  if (!m_dependencies.empty()) ClearDependencies();
  m_versionedAsset = asset;
  m_item = item;
  m_library = library;
  ComputeDependencies();
}

void CItemLibraryAsset::AddDependency(const ondrel::datamodel::ItemID& item) {
  // A second Bind on the same entry would register the listener twice.
  if (m_dependencies.count(item) != 0) return;
  const ondrel::datamodel::UnspecifiedAccessor model = m_library.GetModel(item, nullptr);
  // Tested before the map is touched, since operator[] would leave an unbound entry that the stamp
  // would then count.
  if (!model.IsValid()) return;
  m_dependencies[item].Bind(this, model);
}

void CItemLibraryAsset::ClearDependencies() { m_dependencies.clear(); }

void CItemLibraryAsset::RemoveDependency(const ondrel::datamodel::ItemID& item) {
  // Erasing the entry runs its destructor, which unregisters; an item that is not in the map
  // changes nothing.
  m_dependencies.erase(item);
}

bool CItemLibraryAsset::IsDependency(const ondrel::datamodel::ItemID& item) const {
  return m_dependencies.count(item) != 0;
}

// Gathers a batch of edits: three topology changes before this call cost one recompute. The flag
// is cleared last, so it stays set if ComputeDependencies throws.
void CItemLibraryAsset::OnEndChanges() {
  if (!m_dependenciesStale) return;
  ComputeDependencies();
  m_dependenciesStale = false;
}

void CItemLibraryAsset::OnContentTopoChange() {
  m_versionedAsset->SetDirty();
  // Only marked here, because recomputing would drop registrations while one of them is still
  // delivering its notification.
  m_dependenciesStale = true;
}

// A new value changes the stamp but not which items are watched, so the set is not marked stale.
void CItemLibraryAsset::OnContentValueChange() { m_versionedAsset->SetDirty(); }

void CItemLibraryAsset::ComputeDependencies() { ClearDependencies(); }

void CItemLibraryAsset::InitializeBinarizationStamp(mox4::Hasher& hasher) const {
  AppendVersion(hasher, mox4::CalderBinaryWriter::m_binarizerVersion);
}

mox4::AssetDatabase* CItemLibraryAsset::GetAssetDatabase(
    const ondrel::datamodel::ItemLibraryAccessor& library) {
  ondrel::datamodel::Internal::ItemLibraryInternalAccessor internal;
  internal.ResetContext(library.GetContext(), library.GetContextIndex());
  if (internal.GetContext() != nullptr) internal.RefreshInterfacePointer();
  return internal.GetAssetDatabase();
}

void CItemLibraryAsset::AddItemToHasher(mox4::Hasher& hasher, mox4::AssetDatabase* database,
                                        const mox4::DbObjectId& id) {
  mox4::MOXHandle<mox4::IValueAsset> value;
  // Without a database the handle stays empty but is still fed to the hasher, so the item is not
  // silently skipped.
  if (database != nullptr) value = database->GetValueAsset(id);
  const mox4::MOXHandle<mox4::IAsset> asset = mox4::MOXHandleSpecializedBase<mox4::IAsset>(
      mox4::AssignCast(value.GetCacheIndex(), value.GetInstance()), value.GetInstance());
  hasher.AddAsset(asset, nullptr);
}

void CItemLibraryAsset::AppendVersion(mox4::Hasher& hasher, std::uint32_t version) {
  // Fixes the byte order, so that hosts agree on the stamp: version 258 is fed as 02 01 00 00.
  const std::uint32_t little = boost::endian::native_to_little(version);
  hasher.Append(&little, sizeof little);
}

kesh::fwk::CBinarizationStamp CItemLibraryAsset::StampFromDigest(const VuskUID& digest) {
  kesh::fwk::CBinarizationStamp stamp;
  // Copies the digest's bytes unchanged, so the numeric value of the words depends on the host's
  // byte order.
  std::memcpy(stamp.m_words, digest.Bytes(), sizeof stamp.m_words);
  return stamp;
}

void CItemLibraryAsset::AddStampItem(kesh::fwk::SStampInputs& inputs, const std::string& uid) {
  kesh::fwk::SStampItem entry;
  entry.m_uid = uid;
  inputs.m_items.push_back(std::move(entry));
}

void CItemLibraryAsset::AddContentDigests(kesh::fwk::SStampInputs& inputs,
                                          mox4::AssetDatabase* database) {
  if (database == nullptr) return;
  std::vector<const std::string*> uids;
  uids.reserve(inputs.m_items.size());
  // These pointers lead into inputs.m_items, which must not grow or shrink until the visit ends.
  // Position i is the same in both lists, which is how the callback finds its item; an item it is
  // not called for keeps its earlier state.
  for (const kesh::fwk::SStampItem& item : inputs.m_items) uids.push_back(&item.m_uid);
  database->VisitContentDigests(uids, [&](std::size_t i, const VuskUID& digest) {
    inputs.m_items[i].m_hasContent = true;
    inputs.m_items[i].m_contentDigest = digest;
  });
}

bool CItemLibraryAsset::GetStampInputs(kesh::fwk::SStampInputs& inputs) {
  inputs = kesh::fwk::SStampInputs();
  inputs.m_tools.push_back({"binarizer", mox4::CalderBinaryWriter::m_binarizerVersion});
  for (const auto& entry : m_dependencies) {
    AddStampItem(inputs, ondrel::datamodel::ItemIDUnlock::GetItemIDUID(entry.first));
  }
  AddContentDigests(inputs, GetAssetDatabase());
  return true;
}

kesh::fwk::CBinarizationStamp CItemLibraryAsset::GetBinarizationStamp() {
  mox4::Hasher hasher(ondrel::datamodel::Internal::CBaseTopoCommand::GetStampName());
  InitializeBinarizationStamp(hasher);
  mox4::AssetDatabase* database = GetAssetDatabase();
  // MD5 depends on order, and the map is sorted by item id, so adding A then B gives the same
  // stamp as adding B then A.
  for (const auto& entry : m_dependencies) {
    AddItemToHasher(hasher, database,
                    mox4::DbObjectId(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(entry.first)));
  }
  return StampFromDigest(hasher.ComputeMD5());
}

}  // namespace compiler
}  // namespace ondrel
