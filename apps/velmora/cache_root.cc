/*
 * Hands the cache settings to the binarization manager and finds out whether the cache folder can
 * be used. ApplyCacheSettings sets the size limit, the remote tier and the folders, in that order,
 * and checks the folder last, because CheckCacheFolder expects it to exist by then. What it learns
 * goes into an SCacheState, which the caller keeps and passes to ReportFailedSaves. The Check
 * functions return a warning text, or an empty string when there is nothing to say.
 */
#include "velmora/cache_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velmora {

std::string CacheFolderOf(const std::string& root) {
  // Normalizing works on the text alone, without touching the disk or following links:
  // "/a/./b/../c" gives "/a/c/Velmora/binary".
  return (boost::filesystem::path(root) / "Velmora" / "binary").lexically_normal().string();
}

std::string ReadFolderOf(const std::string& given, std::string& warning) {
  // With an error code is_directory does not throw; a path that cannot be examined counts as no
  // folder.
  boost::system::error_code error;
  const std::string underRoot = CacheFolderOf(given);
  if (boost::filesystem::is_directory(underRoot, error)) return underRoot;
  if (boost::filesystem::is_directory(given, error)) return given;
  warning = "read-only cache folder " + given + " does not exist (nor " + underRoot + ")";
  return std::string();
}

std::string CheckCacheFolder(const std::string& root) {
  // Must come first: an empty root would otherwise give the relative path "Velmora/binary" under
  // the current folder.
  if (root.empty()) return "no cache root (set --cache-root, XDG_CACHE_HOME or HOME)";
  const std::string folder = CacheFolderOf(root);
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(folder, error)) {
    return "cache folder " + folder + " could not be created";
  }
  // Creating a file is the only test that holds for every user (root
  // included) and every file system (read-only mounts included).
  std::string probe = folder + "/.velmora-probe-XXXXXX";
  // mkstemp writes the name it chose over the six X's, so it needs a writable buffer that ends in
  // a null character.
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return "cache folder " + folder + " is not writable (" + std::strerror(errno) + ")";
  close(fd);
  // The buffer now holds the real name, so this removes exactly the probe just made.
  unlink(name.data());
  return std::string();
}

std::string CheckCacheFolderIsPrivate(const std::string& folder) {
  struct stat info;
  // A folder that cannot be examined gives no warning here; ApplyCacheSettings calls this only
  // after the probe file could be created.
  if (stat(folder.c_str(), &info) != 0) return std::string();
  const std::string ignored = "; files in it that are not yours are not used";
  // Ownership is tested before the mode, so a foreign folder that is also open to every user gets
  // this message alone.
  if (info.st_uid != geteuid()) {
    return "cache folder " + folder + " belongs to another user (uid " +
           std::to_string(info.st_uid) + ")" + ignored;
  }
  // A folder its group can write to is shared on purpose (and, with a
  // group of one's own, not shared at all): only one that every user can
  // write to is warned about.
  if ((info.st_mode & S_IWOTH) == 0) return std::string();
  // The mask leaves at most four octal digits, which fit with the null character: a sticky folder
  // open to all shows as "1777".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "cache folder " + folder + " can be written by other users (mode " + mode + ")" + ignored;
}

}  // namespace velmora

#include "framework/binarization_manager.h"
#include "framework/binary_cache_admin.h"
#include "velmora/host_log.h"
#include "velmora/host_settings.h"
#include "velmora/size_text.h"
#include "velmora/terminal_text.h"

namespace velmora {

SCacheState ApplyCacheSettings(kesh::fwk::IBinarizationManager& manager,
                               const SCacheSettings& settings) {
  SCacheState state;
  const std::uint64_t maxSize = settings.ResolveMaxSize();  // a bad size is an error even unused
  if (settings.m_disabled) {
    Log().info("cache off");
    // Returning here leaves the remote tier unapplied and m_writable false, which also keeps
    // ReportFailedSaves from warning.
    manager.SetCacheFolders(nullptr, {});
    return state;
  }
  // The size limit belongs to an optional interface: for a manager without it the cast gives null
  // and no limit is set.
  if (auto* admin = dynamic_cast<kesh::fwk::IBinaryCacheAdmin*>(&manager)) {
    admin->SetCacheSizeLimit(maxSize);
  }
  // Settings that are refused are refused before any folder is made.
  state.m_remote = ApplyRemoteSettings(manager, settings.m_remote);
  for (const std::string& given : settings.m_readFolders) {
    std::string warning;
    const std::string folder = ReadFolderOf(given, warning);
    // Each given folder adds either a path or a warning to the state. The state keeps the
    // warning's full text; only the logged copy goes through TerminalText.
    if (!folder.empty()) state.m_readFolders.push_back(folder);
    if (warning.empty()) continue;
    Log().warn("{}", TerminalText(warning, kMessageLimit));
    state.m_readWarnings.push_back(warning);
  }
  const std::string root = settings.ResolveRoot();
  // Without a root the read-only folders are still handed over, with null in place of the root.
  manager.SetCacheFolders(root.empty() ? nullptr : root.c_str(), state.m_readFolders);
  if (!root.empty()) {
    state.m_folder = CacheFolderOf(root);
    Log().info("cache folder {} (limit {})", TerminalText(state.m_folder, kMessageLimit),
               maxSize == 0 ? std::string("none") : ByteSizeText(maxSize));
  }
  for (const std::string& folder : state.m_readFolders) {
    Log().info("read-only cache folder {}", TerminalText(folder, kMessageLimit));
  }
  // Runs for an empty root too, which then leaves m_writable false with the "no cache root" text
  // as the warning.
  state.m_warning = CheckCacheFolder(root);
  state.m_writable = state.m_warning.empty();
  if (!state.m_writable) {
    Log().warn("{}; binarizing without writing the cache",
               TerminalText(state.m_warning, kMessageLimit));
  } else {
    // m_warning is empty on this branch, so nothing is lost by reusing it. A warning set here
    // leaves m_writable true.
    state.m_warning = CheckCacheFolderIsPrivate(state.m_folder);
    if (!state.m_warning.empty()) {
      Log().warn("{}", TerminalText(state.m_warning, kMessageLimit));
    }
  }
  return state;
}

void ReportFailedSaves(kesh::fwk::IBinarizationManager& manager, SCacheState& state) {
  auto* failures = dynamic_cast<kesh::fwk::ICacheSaveFailures*>(&manager);
  if (failures == nullptr) return;
  // Overwritten, not added up, so this may be called repeatedly. Both fields are updated even when
  // the warning below is held back.
  state.m_failedSaves = failures->GetFailedSaveCount();
  state.m_saveError = failures->GetFirstSaveError();
  if (state.m_failedSaves == 0 || state.m_saveWarningShown || !state.m_writable) return;
  state.m_saveWarningShown = true;
  // One failure reads "1 cache save failed (...); that item is not cached", three read "3 cache
  // saves failed (...); those items are not cached".
  Log().warn("{} cache save{} failed ({}); {} not cached", state.m_failedSaves,
             state.m_failedSaves == 1 ? "" : "s", std::strerror(state.m_saveError),
             state.m_failedSaves == 1 ? "that item is" : "those items are");
}

}  // namespace velmora
