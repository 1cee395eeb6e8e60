#include "assets/closure_stamp_gatherer.h"

#include "assets/closure_compound_asset.h"

namespace ondrel {
namespace compiler {

bool CClosureStampGatherer::Collect(
    const std::shared_ptr<const ondrel::datamodel::LibrarySnapshot>& snapshot,
    const ondrel::datamodel::ItemID& item, mox4::AssetDatabase* database,
    kesh::fwk::SStampInputs& inputs) {
  inputs = kesh::fwk::SStampInputs();
  const ondrel::datamodel::ItemData* compound = snapshot->FindItem(item);
  if (compound == nullptr || compound->m_kind != ondrel::datamodel::ItemKind::kCompound) {
    return false;
  }
  if (m_snapshot.lock() != snapshot || m_database != database) Restart(snapshot, database);
  const auto root = snapshot->GetItems().find(ondrel::datamodel::ItemIDUnlock::GetItemIDUID(item));
  Gather(*snapshot, *root, database, inputs);
  return true;
}

void CClosureStampGatherer::Restart(
    const std::shared_ptr<const ondrel::datamodel::LibrarySnapshot>& snapshot,
    mox4::AssetDatabase* database) {
  m_snapshot = snapshot;
  m_database = database;
  m_items.clear();
  m_references.clear();
  m_indexOf.clear();
  m_pass = 0;
}

void CClosureStampGatherer::Gather(const ondrel::datamodel::LibrarySnapshot& snapshot,
                                   const SnapshotEntry& root, mox4::AssetDatabase* database,
                                   kesh::fwk::SStampInputs& inputs) {
  const std::uint32_t pass = NextPass();
  m_order.clear();
  m_pending.assign(1, IndexOf(root));
  while (!m_pending.empty()) {
    const std::uint32_t index = m_pending.back();
    m_pending.pop_back();
    if (m_items[index].m_pass == pass) continue;
    m_items[index].m_pass = pass;
    m_order.push_back(index);
    if (!m_items[index].m_referencesKnown) FindReferences(snapshot, index);
    const SItem& found = m_items[index];
    m_pending.insert(m_pending.end(), m_references.begin() + found.m_firstReference,
                     m_references.begin() + found.m_firstReference + found.m_referenceCount);
  }
  FindContentDigests(database);

  CBinarizationClosureItemLibraryCompoundAsset::AddToolVersions(inputs);
  // Each item made once, in place.
  inputs.m_items.reserve(m_order.size());
  for (std::uint32_t index : m_order) {
    const SItem& found = m_items[index];
    inputs.m_items.push_back({found.m_entry->first, found.m_hasContent,
                              found.m_hasContent ? found.m_contentDigest : VuskUID()});
  }
}

std::uint32_t CClosureStampGatherer::IndexOf(const SnapshotEntry& entry) {
  const auto known = m_indexOf.find(entry.first);
  if (known != m_indexOf.end()) return known->second;
  // The item first: should the index not be made, the table only holds an
  // item that nothing names.
  const auto index = static_cast<std::uint32_t>(m_items.size());
  m_items.emplace_back();
  m_items.back().m_entry = &entry;
  m_indexOf.emplace(entry.first, index);
  return index;
}

std::uint32_t CClosureStampGatherer::IndexOf(const ondrel::datamodel::LibrarySnapshot& snapshot,
                                             const std::string& uid) {
  // A uid met before is found by its text's hash, without the snapshot's
  // ordered look-up (uids share long prefixes there).
  const auto known = m_indexOf.find(uid);
  if (known != m_indexOf.end()) return known->second;
  const auto found = snapshot.GetItems().find(uid);
  if (found != snapshot.GetItems().end()) return IndexOf(*found);
  m_indexOf.emplace(uid, kNoItem);
  return kNoItem;
}

void CClosureStampGatherer::FindReferences(const ondrel::datamodel::LibrarySnapshot& snapshot,
                                           std::uint32_t index) {
  // Pushed last node's first, so that the walk takes the first node's
  // reference next. A uid without an item is left out: the walk would skip
  // it, and it leads nowhere.
  const auto first = static_cast<std::uint32_t>(m_references.size());
  const std::vector<ondrel::datamodel::Node>& nodes =
      m_items[index].m_entry->second->m_graph.m_nodes;
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
    if (node->m_ref.empty()) continue;
    const std::uint32_t referenced = IndexOf(snapshot, node->m_ref);
    if (referenced != kNoItem) m_references.push_back(referenced);
  }
  SItem& item = m_items[index];
  item.m_firstReference = first;
  item.m_referenceCount = static_cast<std::uint32_t>(m_references.size()) - first;
  item.m_referencesKnown = true;
}

void CClosureStampGatherer::FindContentDigests(mox4::AssetDatabase* database) {
  m_uidsWithoutDigest.clear();
  m_itemsWithoutDigest.clear();
  for (std::uint32_t index : m_order) {
    if (m_items[index].m_digestKnown) continue;
    m_uidsWithoutDigest.push_back(&m_items[index].m_entry->first);
    m_itemsWithoutDigest.push_back(index);
  }
  if (database != nullptr) {
    // One look of the database for every digest not known yet.
    database->VisitContentDigests(m_uidsWithoutDigest, [&](std::size_t i, const VuskUID& digest) {
      SItem& item = m_items[m_itemsWithoutDigest[i]];
      item.m_hasContent = true;
      item.m_contentDigest = digest;
    });
  }
  for (std::uint32_t index : m_itemsWithoutDigest) m_items[index].m_digestKnown = true;
}

std::uint32_t CClosureStampGatherer::NextPass() {
  if (++m_pass == 0) {
    // After 2^32 walks the marks start again from a table without any.
    for (SItem& item : m_items) item.m_pass = 0;
    m_pass = 1;
  }
  return m_pass;
}

}  // namespace compiler
}  // namespace ondrel
