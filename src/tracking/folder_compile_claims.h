#pragma once

// CFolderCompileClaims: claims against duplicate compiles for the processes
// of one machine that share a cache folder (framework/compile_claims.h).
// The claim on a cache name is an flock lock on "<cache name>.lock" in the
// private folder ".velmora-claims" of the cache folder: the kernel lets a
// holder's lock go when the holder dies, and a holder removes its lock file
// as it releases the claim (and the folder, when that leaves it empty and
// nobody keeps it), so a lock file left is a dead holder's. A result
// has arrived when the cache folder holds the user's plain file
// "<cache name>.bin"; the waiter then reads and checks it. Where no claim can
// be had (an unwritable cache folder, a claims folder that is not the user's
// private folder, a lock file that is not the user's plain file) compiles
// go on without one, as without claims.
//
// Any thread; the file system must outlive the object and its claims.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "filesystem/file_system.h"
#include "framework/compile_claims.h"
#include "locking/annotated_mutex.h"

namespace ondrel {
namespace compiler {

// The folder of the claims' lock files, in the cache folder; the leading "."
// keeps it apart from every cache file and explanation record.
constexpr const char* kClaimFolderName = ".velmora-claims";

class CClaimFolderKeeper;

class CFolderCompileClaims final : public kesh::fwk::ICompileClaims {
 public:
  // How long a waiter waits for one holder before it compiles itself: far
  // longer than any compile, so that only a holder that hangs is outwaited.
  static constexpr std::chrono::milliseconds kDefaultClaimLife{std::chrono::minutes(2)};

  CFolderCompileClaims(IFileSystem& fileSystem, std::string cacheFolder,
                       std::chrono::milliseconds claimLife = kDefaultClaimLife);

  kesh::fwk::EClaimResult TryClaim(const std::string& name,
                                   std::unique_ptr<kesh::fwk::ICompileClaim>& claim) override;
  kesh::fwk::EClaimWait WaitForResult(const std::string& name,
                                      const kesh::fwk::CClaimAbort& abort) override;

  // Keeps the claims folder between claims, once a claim has made it, until
  // the hold and every claim are gone: a process that claims one name
  // after another would otherwise make and remove the folder for each.
  std::shared_ptr<const void> KeepFolder();

 private:
  std::string LockPathOf(const std::string& name) const;
  // Locks the name's lock file, making the claims folder when missing.
  EFileError LockClaimFile(const std::string& name, std::unique_ptr<IFileLock>& lock);
  bool IsResultStored(const std::string& name);
  // The keeper that claims and holds share now, made when none is left.
  std::shared_ptr<const CClaimFolderKeeper> SharedKeeper();

  IFileSystem& m_fileSystem;
  const std::string m_cacheFolder;
  const std::string m_claimFolder;
  const std::chrono::milliseconds m_claimLife;

  CAnnotatedMutex<> m_keeperMutex;
  std::weak_ptr<const CClaimFolderKeeper> m_keeper VELMORA_GUARDED_BY(m_keeperMutex);
};

// Removes, from the claims folder of cacheFolder, the lock files that no
// claim holds (a dead holder's) and anything else there that cannot be a
// claim's lock file (a link, never followed, a FIFO); a held one stays. A
// claims folder that is not the user's private folder is left alone.
// Returns how many went.
std::uint64_t RemoveStaleClaimFiles(IFileSystem& fileSystem, const std::string& cacheFolder);

}  // namespace compiler
}  // namespace ondrel
