#include "velmora/cache_root.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora {

std::string CacheFolderOf(const std::string& root) {
  return (boost::filesystem::path(root) / "Velmora" / "binary").lexically_normal().string();
}

std::string CheckCacheFolder(const std::string& root) {
  if (root.empty()) return "no cache root (set --cache-root, XDG_CACHE_HOME or HOME)";
  const std::string folder = CacheFolderOf(root);
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(folder, error)) {
    return "cache folder " + folder + " could not be created";
  }
  // Creating a file is the only test that holds for every user (root
  // included) and every file system (read-only mounts included).
  std::string probe = folder + "/.velmora-probe-XXXXXX";
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return "cache folder " + folder + " is not writable (" + std::strerror(errno) + ")";
  close(fd);
  unlink(name.data());
  return std::string();
}

}  // namespace velmora

#include <cstdio>

#include "framework/binarization_manager.h"
#include "velmora/host_settings.h"

namespace velmora {

SCacheState ApplyCacheSettings(kesh::fwk::IBinarizationManager& manager,
                               const SCacheSettings& settings) {
  SCacheState state;
  if (settings.m_disabled) {
    manager.SetCacheFolders(nullptr, {});
    return state;
  }
  const std::string root = settings.ResolveRoot();
  manager.SetCacheFolders(root.empty() ? nullptr : root.c_str(), settings.m_readFolders);
  if (!root.empty()) state.m_folder = CacheFolderOf(root);
  state.m_warning = CheckCacheFolder(root);
  state.m_writable = state.m_warning.empty();
  if (!state.m_writable) {
    std::fprintf(stderr, "velmora: warning: %s; binarizing without writing the cache\n",
                 state.m_warning.c_str());
  }
  return state;
}

}  // namespace velmora
