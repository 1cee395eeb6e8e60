// The manager's remote tier (IRemoteCacheAdmin): its settings, the look-up
// each compile task makes before compiling, the uploads after compiles, and
// the tier's warnings for the host.

#include "tracking/binarization_manager.h"
#include "tracking/cache_counter_file.h"
#include "tracking/remote_lookup.h"
#include "tracking/tracked_asset.h"

namespace ondrel {
namespace compiler {

std::string CBinarizationManager::SetRemoteCache(const kesh::fwk::SRemoteCacheSettings& settings) {
  if (m_remote) {
    // What the tier did stays in the run's counters; it flushes as it goes.
    kesh::fwk::SBinaryCacheCounters done;
    done.m_remote = m_remote->GetCounters();
    AddCounters(m_droppedTierTotals.m_counters, done);
    m_remote.reset();
  }
  m_uploadedNames.clear();
  if (settings.m_urls.empty()) return std::string();
  std::string error;
  m_remote = CRemoteTier::Create(settings, error);
  return error;
}

bool CBinarizationManager::FlushRemoteUploads() { return !m_remote || m_remote->Flush(); }

std::vector<std::string> CBinarizationManager::TakeRemoteWarnings() {
  return m_remote ? m_remote->TakeWarnings() : std::vector<std::string>();
}

kesh::fwk::IRemoteLookup* CBinarizationManager::CreateRemoteLookup(
    CTrackedAsset* asset, const kesh::fwk::SBinarizationOptions* options,
    const kesh::fwk::CBinarizationStamp& stamp) {
  if (!m_remote) return nullptr;
  kesh::fwk::IBinarizationFactory* factory = GetFactory(asset->GetItem());
  if (factory == nullptr) return nullptr;
  std::string name = factory->MakeCacheName(asset->GetLibrary(), asset->GetItem(), options, stamp);
  if (name.empty()) return nullptr;
  CRemoteLookup::SLocalCopy localCopy;
  localCopy.m_writer = m_writer;
  localCopy.m_sink = m_eventSink;
  if (m_eventSink != nullptr) {
    localCopy.m_item = ondrel::datamodel::ItemIDUnlock::GetItemIDUID(asset->GetItem());
  }
  return new CRemoteLookup(m_remote, *factory, std::move(name), stamp, std::move(localCopy));
}

void CBinarizationManager::UploadToRemote(const std::string& name,
                                          const std::vector<unsigned char>& bytes) {
  if (!m_uploadedNames.insert(name).second) return;
  m_remote->Upload(name, bytes);
}

}  // namespace compiler
}  // namespace ondrel
