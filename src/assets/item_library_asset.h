#pragma once

// Dependency holders. A holder knows which items of a library an item's
// binarization depends on, listens to their changes, marks the tracked item
// dirty when one changes, and computes the item's binarization stamp.
//
// CItemLibraryAsset is the base: it depends on nothing of its own and its
// stamp hashes the seed text, the binarizer version and each dependency's
// value asset. Holders also say what their stamp hashes (IStampInputsSource),
// item by item, so that a cache miss can be explained. The tracked asset owns its holder and
// deletes it through IAssetDependencyHolder. No lock: the data model's notifications and the
// tracked asset's calls both come from the thread that edits the library.

#include <cstdint>
#include <map>

#include "assetdb/asset_database.h"
#include "assetdb/db_object_id.h"
#include "assetdb/hasher.h"
#include "datamodel/accessors.h"
#include "datamodel/item_id.h"
#include "datamodel/notifications.h"
#include "framework/asset_dependency.h"
#include "framework/export.h"
#include "framework/stamp_inputs.h"

namespace ondrel {
namespace compiler {

// One dependency entry: an accessor on the watched item and the listener it
// registered. The registration lasts exactly as long as the entry.
class VELMORA_EXPORT CItemNotificationAccessor {
 public:
  CItemNotificationAccessor() = default;
  CItemNotificationAccessor(const CItemNotificationAccessor& other);
  CItemNotificationAccessor& operator=(const CItemNotificationAccessor&) = delete;
  ~CItemNotificationAccessor();

  // Binds the accessor to the context of source, then registers listener
  // with kind 52.
  void Bind(ondrel::datamodel::IBaseClassificationItemNotification* listener,
            const ondrel::datamodel::BaseAccessor& source);
  const ondrel::datamodel::UnspecifiedAccessor& GetAccessor() const { return m_accessor; }

 private:
  void Register();

  ondrel::datamodel::UnspecifiedAccessor m_accessor;
  ondrel::datamodel::IBaseClassificationItemNotification* m_listener = nullptr;
};

class VELMORA_EXPORT CItemLibraryAsset
    : public ondrel::datamodel::IBaseClassificationItemNotification,
      public kesh::fwk::IAssetDependencyHolder,
      public kesh::fwk::IStampInputsSource {
 public:
  CItemLibraryAsset() = default;
  // A copy watches the same items with registrations of its own, which end
  // with the copy.
  CItemLibraryAsset(const CItemLibraryAsset& other);
  CItemLibraryAsset& operator=(const CItemLibraryAsset&) = delete;
  ~CItemLibraryAsset() override;

  // IBaseClassificationItemNotification
  void OnTopoChange(ondrel::datamodel::ItemAccessor& item) override;
  void OnValueChange(ondrel::datamodel::ItemAccessor& item) override;
  void OnUIChange(ondrel::datamodel::ItemAccessor& item) override;

  // IAssetDependencyHolder
  void SetFrom(const ondrel::datamodel::ItemLibraryAccessor& library,
               const ondrel::datamodel::ItemID& item, kesh::fwk::IVersionedAsset* asset) override;
  void AddDependency(const ondrel::datamodel::ItemID& item) override;
  void ClearDependencies() override;
  void RemoveDependency(const ondrel::datamodel::ItemID& item) override;
  kesh::fwk::CBinarizationStamp GetBinarizationStamp() override;
  bool IsDependency(const ondrel::datamodel::ItemID& item) const override;
  void OnEndChanges() override;

  // IStampInputsSource: the binarizer version and each dependency.
  bool GetStampInputs(kesh::fwk::SStampInputs& inputs) override;

  // The asset database of library, or null. On the thread that edits it.
  static mox4::AssetDatabase* GetAssetDatabase(
      const ondrel::datamodel::ItemLibraryAccessor& library);

 protected:
  // Appends the binarizer version (4 bytes, least significant first).
  virtual void InitializeBinarizationStamp(mox4::Hasher& hasher) const;
  virtual void OnContentTopoChange();
  virtual void OnContentValueChange();
  // The base holder depends on nothing.
  virtual void ComputeDependencies();

  // Feeds the value asset of the item with that object id into hasher.
  static void AddItemToHasher(mox4::Hasher& hasher, mox4::AssetDatabase* database,
                              const mox4::DbObjectId& id);
  // The asset database of the holder's library, or null.
  mox4::AssetDatabase* GetAssetDatabase() const { return GetAssetDatabase(m_library); }
  // Adds the item of that uid; AddContentDigests gives it its digest.
  static void AddStampItem(kesh::fwk::SStampInputs& inputs, const std::string& uid);
  // Gives each item of inputs the content digest of its value asset, in
  // one look of the database for them all.
  static void AddContentDigests(kesh::fwk::SStampInputs& inputs, mox4::AssetDatabase* database);
  static kesh::fwk::CBinarizationStamp StampFromDigest(const VuskUID& digest);
  // Appends a version number as 4 bytes, least significant first.
  static void AppendVersion(mox4::Hasher& hasher, std::uint32_t version);

  std::map<ondrel::datamodel::ItemID, CItemNotificationAccessor>& Dependencies() {
    return m_dependencies;
  }
  const ondrel::datamodel::ItemID& Item() const { return m_item; }
  const ondrel::datamodel::ItemLibraryAccessor& Library() const { return m_library; }

 private:
  std::map<ondrel::datamodel::ItemID, CItemNotificationAccessor> m_dependencies;
  kesh::fwk::IVersionedAsset* m_versionedAsset = nullptr;
  ondrel::datamodel::ItemID m_item;
  ondrel::datamodel::ItemLibraryAccessor m_library;
  bool m_dependenciesStale = false;
};

}  // namespace compiler
}  // namespace ondrel
