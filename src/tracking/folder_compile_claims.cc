#include "tracking/folder_compile_claims.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tracking/cache_tier.h"

namespace ondrel {
namespace compiler {

// Removes the claims folder, when it is empty, as it goes. Shared by the
// claims that are held and the holds that keep the folder.
class CClaimFolderKeeper {
 public:
  CClaimFolderKeeper(IFileSystem& fileSystem, std::string folder)
      : m_fileSystem(fileSystem), m_folder(std::move(folder)) {}
  ~CClaimFolderKeeper() { m_fileSystem.RemoveEmptyFolder(m_folder); }
  CClaimFolderKeeper(const CClaimFolderKeeper&) = delete;
  CClaimFolderKeeper& operator=(const CClaimFolderKeeper&) = delete;

 private:
  IFileSystem& m_fileSystem;
  const std::string m_folder;
};

namespace {

using kesh::fwk::EClaimResult;
using kesh::fwk::EClaimWait;

// The first poll of a wait comes soon (most compiles are short), later
// ones less often.
constexpr std::chrono::milliseconds kFirstPoll{1};
constexpr std::chrono::milliseconds kLongestPoll{20};

// A held lock on a claim's lock file. Letting it go removes the lock file
// (the lock's own doing), then lets go of the claims folder's keeper.
class CFolderClaim final : public kesh::fwk::ICompileClaim {
 public:
  CFolderClaim(std::shared_ptr<const CClaimFolderKeeper> folder, std::unique_ptr<IFileLock> lock)
      : m_folder(std::move(folder)), m_lock(std::move(lock)) {}

 private:
  // Members go in reverse order: the lock before the folder's keeper.
  const std::shared_ptr<const CClaimFolderKeeper> m_folder;
  std::unique_ptr<IFileLock> m_lock;
};

}  // namespace

CFolderCompileClaims::CFolderCompileClaims(IFileSystem& fileSystem, std::string cacheFolder,
                                           std::chrono::milliseconds claimLife)
    : m_fileSystem(fileSystem),
      m_cacheFolder(std::move(cacheFolder)),
      m_claimFolder(m_cacheFolder + "/" + kClaimFolderName),
      m_claimLife(claimLife) {}

std::shared_ptr<const CClaimFolderKeeper> CFolderCompileClaims::SharedKeeper() {
  CAnnotatedLock<std::mutex> lock(m_keeperMutex);
  std::shared_ptr<const CClaimFolderKeeper> keeper = m_keeper.lock();
  if (keeper == nullptr) {
    keeper = std::make_shared<const CClaimFolderKeeper>(m_fileSystem, m_claimFolder);
    m_keeper = keeper;
  }
  return keeper;
}

std::shared_ptr<const void> CFolderCompileClaims::KeepFolder() { return SharedKeeper(); }

std::string CFolderCompileClaims::LockPathOf(const std::string& name) const {
  return m_claimFolder + "/" + name + ".lock";
}

bool CFolderCompileClaims::IsResultStored(const std::string& name) {
  return m_fileSystem.ExamineFile(m_cacheFolder + "/" + name + ".bin", kMaxCacheFileSize,
                                  EFileOwners::eCurrentUser) == EFileError::eNone;
}

EClaimResult CFolderCompileClaims::TryClaim(const std::string& name,
                                            std::unique_ptr<kesh::fwk::ICompileClaim>& claim) {
  claim.reset();
  std::unique_ptr<IFileLock> lock;
  const EFileError error = LockClaimFile(name, lock);
  if (error == EFileError::eBusy) return EClaimResult::eHeldElsewhere;
  if (error != EFileError::eNone) return EClaimResult::eUnavailable;
  claim = std::make_unique<CFolderClaim>(SharedKeeper(), std::move(lock));
  return EClaimResult::eClaimed;
}

EFileError CFolderCompileClaims::LockClaimFile(const std::string& name,
                                               std::unique_ptr<IFileLock>& lock) {
  EFileError error = EFileError::eNotFound;
  // The folder is checked on every claim, so that a link or another user's
  // folder put in its place is refused. A holder that lets the last claim
  // go removes it, maybe just after it was checked: then it is made again.
  for (int round = 0; round < 16 && error == EFileError::eNotFound; ++round) {
    error = m_fileSystem.MakePrivateFolder(m_claimFolder);
    if (error == EFileError::eNone)
      error = m_fileSystem.TryLockTransientFile(LockPathOf(name), lock);
  }
  // A folder made for a claim that could not be had (out of descriptors,
  // say) does not stay behind.
  if (error != EFileError::eNone && error != EFileError::eBusy) {
    m_fileSystem.RemoveEmptyFolder(m_claimFolder);
  }
  return error;
}

EClaimWait CFolderCompileClaims::WaitForResult(const std::string& name,
                                               const kesh::fwk::CClaimAbort& abort) {
  const auto deadline = std::chrono::steady_clock::now() + m_claimLife;
  std::chrono::milliseconds poll = kFirstPoll;
  for (;;) {
    if (abort.IsRaised()) return EClaimWait::eAborted;
    if (IsResultStored(name)) return EClaimWait::eResultArrived;
    std::unique_ptr<kesh::fwk::ICompileClaim> claim;
    if (TryClaim(name, claim) != EClaimResult::eHeldElsewhere) {
      // The holder is gone. It stores its result before it lets the claim
      // go, so a result not there now is not coming.
      claim.reset();
      return IsResultStored(name) ? EClaimWait::eResultArrived : EClaimWait::eClaimEnded;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return EClaimWait::eTimedOut;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (abort.SleepFor(std::min(poll, left + std::chrono::milliseconds(1)))) {
      return EClaimWait::eAborted;
    }
    poll = std::min(poll * 2, kLongestPoll);
  }
}

std::uint64_t RemoveStaleClaimFiles(IFileSystem& fileSystem, const std::string& cacheFolder) {
  const std::string folder = cacheFolder + "/" + kClaimFolderName;
  // Never through a link or in a folder that is not the user's private one:
  // the files there are no claims'.
  std::vector<SFolderEntry> entries;
  if (fileSystem.MakePrivateFolder(folder) != EFileError::eNone ||
      fileSystem.ListFolder(folder, entries) != EFileError::eNone) {
    return 0;
  }
  std::uint64_t removed = 0;
  for (const SFolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.m_name;
    if (entry.m_regularFile && entry.m_currentUsers) {
      // Locked first: a lock file goes only while nobody holds it, and
      // removing it lets the lock go at once.
      std::unique_ptr<IFileLock> lock;
      if (fileSystem.TryLockTransientFile(path, lock) == EFileError::eNone) ++removed;
    } else if (fileSystem.RemoveFile(path) == EFileError::eNone) {
      ++removed;
    }
  }
  fileSystem.RemoveEmptyFolder(folder);
  return removed;
}

}  // namespace compiler
}  // namespace ondrel
