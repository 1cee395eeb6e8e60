#pragma once

// CItemLibraryContext: what accessors point into. A context is one item
// library, a master (CMasterItemLibrary, edited by the host) or a slave copy
// (CSlaveItemLibrary, read by one compile at a time). Within a context,
// indices name what an accessor is on: kLibraryIndex the library itself, one
// index per item uid (kept for the uid when the item goes, so that it names
// the item again if it comes back), and one per compound closure.
//
// Listeners register here with a kind and an index and stay registered until
// they unregister or the context goes. A registration made or dropped while
// a notification is being delivered is safe: a listener dropped during a
// delivery is not called afterwards, one added is called from the next
// delivery on.
//
// Thread safety: a master context is used on its editing thread (the UI
// thread) only; a slave context by one thread at a time. Cross-thread reads
// go through CLibraryJournal.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "datamodel/datamodel_export.h"
#include "datamodel/graph.h"
#include "datamodel/item_id.h"
#include "datamodel/library_snapshot.h"
#include "datamodel/notifications.h"
#include "identifiers/vusk_uid.h"

namespace ondrel {
namespace datamodel {

using ContextIndex = std::int64_t;
constexpr ContextIndex kLibraryIndex = 0;
constexpr ContextIndex kNoIndex = -1;

class VELMORA_DATAMODEL_API CItemLibraryContext
    : public std::enable_shared_from_this<CItemLibraryContext> {
 public:
  enum class ESlotKind { eNone, eLibrary, eItem, eClosure };

  // What the context keeps for each uid that a closure reached: the item
  // the uid names now (null while there is none) and the content digest of
  // its value asset in the library's asset database (m_hasContent false
  // where the database holds none, and in a slave, which has no database),
  // both kept current as the context changes, so that stamps read them
  // without a look-up. Walks of closures also keep the records of the uids
  // the item references, so that the next walk through the item follows
  // pointers instead of looking its references up by their text.
  struct SUidRecord {
    const ItemData* m_item = nullptr;
    VuskUID m_contentDigest;
    bool m_hasContent = false;
    std::uint32_t m_serial = 0;       // the record's place in the order records were made
    std::uint64_t m_itemVersion = 0;  // moves every time m_item is set
    // The records of the uids the item's nodes reference, the last node's
    // first; as they were for m_itemVersion m_referencesVersion.
    std::vector<std::pair<const std::string, SUidRecord>*> m_references;
    std::uint64_t m_referencesVersion = 0;
  };
  using UidEntry = std::pair<const std::string, SUidRecord>;

  // A compound and what it depends on, followed as the library changes.
  // Shared by the closure accessors on it; the context holds it weakly. The
  // entries are the serials of the context's uid records, so that
  // thousands of overlapping closures cost four bytes per entry, and
  // reading a closure's items looks nothing up.
  struct SClosure {
    ContextIndex m_index = kNoIndex;
    std::string m_root;                  // the compound's uid
    std::vector<std::uint32_t> m_order;  // existing items, the compound first
    std::vector<std::uint32_t> m_reach;  // every uid reached, existing or not; sorted
    const std::vector<UidEntry*>* m_records = nullptr;  // the context's records by serial

    const UidEntry& Entry(std::uint32_t serial) const { return *(*m_records)[serial]; }

    // Whether the closure reached the uid of that record.
    bool Reaches(const UidEntry* uid) const {
      return std::binary_search(m_reach.begin(), m_reach.end(), uid->second.m_serial);
    }
  };

  explicit CItemLibraryContext(std::string libraryId);
  virtual ~CItemLibraryContext();
  CItemLibraryContext(const CItemLibraryContext&) = delete;
  CItemLibraryContext& operator=(const CItemLibraryContext&) = delete;

  virtual bool IsMaster() const = 0;
  const std::string& GetLibraryId() const { return m_libraryId; }
  // The state slaves and compiles read: a master's last published snapshot,
  // a slave's own copy.
  virtual std::shared_ptr<const LibrarySnapshot> GetSnapshot() const = 0;
  // The item as the context holds it now (a master's working state,
  // including edits of an open batch), or null.
  virtual const ItemData* FindCurrentItem(const std::string& uid) const = 0;
  // The content digest of the uid's value asset in the library's asset
  // database; false when there is none (a slave has no database).
  virtual bool FindContentDigest(const std::string& uid, VuskUID& digest) const;

  // Registration. The kind must match the listener's interface (40 for
  // IItemLibraryNotification, 52 for IBaseClassificationItemNotification)
  // and the index must name something of this context; otherwise nothing is
  // registered and false is returned. Registering a listener twice makes two
  // registrations; unregistering drops one (false when there is none).
  bool RegisterNotification(IItemLibraryNotification* listener, long kind, ContextIndex index);
  bool RegisterNotification(IBaseClassificationItemNotification* listener, long kind,
                            ContextIndex index);
  bool UnregisterNotification(IItemLibraryNotification* listener, long kind, ContextIndex index);
  bool UnregisterNotification(IBaseClassificationItemNotification* listener, long kind,
                              ContextIndex index);
  // How many registrations name that listener (for checks and tests).
  std::size_t CountRegistrations(const void* listener) const;

  // Indices.
  ESlotKind GetSlotKind(ContextIndex index) const;
  ContextIndex GetItemIndex(const std::string& uid);  // made on first use
  const std::string* GetItemUidAt(ContextIndex index) const;

  // Closures.
  std::shared_ptr<SClosure> CreateClosure(const std::string& root);
  std::shared_ptr<SClosure> FindClosure(ContextIndex index) const;
  // Recomputes the closure; every other closure of the context must be
  // current (the closures of compounds it instances are taken whole).
  void ComputeClosure(SClosure& closure) const;

 protected:
  struct SRegistration {
    long m_kind = 0;
    ContextIndex m_index = kNoIndex;
    IItemLibraryNotification* m_library = nullptr;
    IBaseClassificationItemNotification* m_item = nullptr;
  };

  // The registrations to call for one event, in registration order; call
  // each through IsStillRegistered first.
  std::vector<std::uint64_t> CollectLibraryListeners() const;
  std::vector<std::uint64_t> CollectItemListeners(const std::set<ContextIndex>& indices) const;
  const SRegistration* IsStillRegistered(std::uint64_t serial) const;

  // Every closure still in use.
  std::vector<std::shared_ptr<SClosure>> LiveClosures() const;

  // Keep the uid records current: a master after each edit of an item, a
  // slave after taking a new snapshot (before its closures are computed).
  // UpdateUidRecord gives the record of uid, or null when no closure ever
  // reached it (then no closure holds it).
  const UidEntry* UpdateUidRecord(const std::string& uid, const ItemData* item);
  // The same for an item stored with new content of that digest, making
  // the record when there is none: closures then find the item and its
  // digest in it without looking either up.
  const UidEntry* UpdateUidRecord(const std::string& uid, const ItemData& item,
                                  const VuskUID& contentDigest);
  void RefreshUidRecords();
  // Reads the record's item and content digest from the context afresh.
  void Refresh(UidEntry& entry) const;
  // Recomputes the closure by walking every item, for when other closures
  // may not be current yet (while the closures of an edit are recomputed).
  void WalkClosure(SClosure& closure) const;

 private:
  bool Register(const SRegistration& registration);
  // Drops a few records of closures that nobody uses any more.
  void PruneSomeClosures();
  // The closure as ComputeClosure or WalkClosure makes it; shareCallees:
  // may take the closures of the compounds the root instances whole.
  void ComputeClosure(SClosure& closure, bool shareCallees) const;
  // The live closure rooted at entry's uid, other than closure, that does
  // not reach closure's root (whose record is root); null when there is none.
  std::shared_ptr<const SClosure> ShareableClosure(const UidEntry& entry, const SClosure& closure,
                                                   const UidEntry& root) const;
  // Walks the closure depth first from entry into closure's order and
  // reached, skipping uids already visited in pass.
  void Walk(UidEntry& entry, std::uint64_t pass, SClosure& closure,
            std::vector<std::uint32_t>& reached) const;
  // The record of uid, made with the next serial when there is none
  // (made: whether it is new).
  UidEntry& Entry(const std::string& uid, bool& made) const;
  // The record of uid, made (with the item it names) when there is none.
  UidEntry& Record(const std::string& uid) const;
  // The records of the uids that the item of entry references.
  const std::vector<UidEntry*>& ReferencesOf(UidEntry& entry) const;
  bool Unregister(const SRegistration& registration);

  const std::string m_libraryId;
  std::map<std::uint64_t, SRegistration> m_registrations;  // by serial = registration order
  std::uint64_t m_nextSerial = 1;
  std::vector<ESlotKind> m_slotKinds;               // by index
  std::map<ContextIndex, std::string> m_slotUids;   // item indices
  std::map<std::string, ContextIndex> m_itemSlots;  // uid -> index
  mutable std::map<ContextIndex, std::weak_ptr<SClosure>> m_closures;
  ContextIndex m_pruneFrom = 0;  // where PruneSomeClosures goes on in m_closures
  // Every uid a closure of this context ever reached (kept: a uid is small
  // and names the same item again when it comes back).
  mutable std::unordered_map<std::string, SUidRecord> m_uidRecords;
  mutable std::vector<UidEntry*> m_recordsBySerial;  // what closures' serials name
  // The last closure pass that visited each record, by serial: one array
  // that a walk marks instead of the records scattered through the heap.
  mutable std::vector<std::uint64_t> m_visitedPassBySerial;
  mutable std::uint64_t m_closurePass = 0;
  // The index of the last closure computed for each root's record.
  mutable std::unordered_map<const UidEntry*, ContextIndex> m_closureOfRoot;
};

using ContextPtr = std::shared_ptr<CItemLibraryContext>;

}  // namespace datamodel
}  // namespace ondrel
