#pragma once

// The host's own check of the cache folder: the manager reports no cache
// failure, so after SetCacheFolders the host looks whether
// "<root>/Velmora/binary" is a folder it can create files in, and one of
// the user's own that not every user can write to.

#include <string>
#include <vector>

namespace velmora {

// "<root>/Velmora/binary".
std::string CacheFolderOf(const std::string& root);
// The folder a --read-cache argument names: "<given>/Velmora/binary" when
// that is a folder (a cache root, as --cache-root takes), else `given` (a
// cache folder itself); empty, with why in `warning`, when neither is a
// folder.
std::string ReadFolderOf(const std::string& given, std::string& warning);
// Empty when the folder is usable; otherwise why not, for one warning.
std::string CheckCacheFolder(const std::string& root);
// Empty when the folder is the user's own and not open to every user;
// otherwise a warning that says so (the plug-in never serves another user's
// file from it).
std::string CheckCacheFolderIsPrivate(const std::string& folder);

}  // namespace velmora

#include "velmora/remote_settings.h"

namespace kesh {
namespace fwk {
class IBinarizationManager;
}  // namespace fwk
}  // namespace kesh

namespace velmora {

struct SCacheSettings;

struct SCacheState {
  std::string m_folder;                     // "<root>/Velmora/binary"; empty without a root
  std::vector<std::string> m_readFolders;   // the read-only folders searched, in order
  std::vector<std::string> m_readWarnings;  // for the --read-cache folders that are not
  bool m_writable = false;
  // Why the cache is not written, when it is not; else that other users can
  // write to the folder, when they can; else empty.
  std::string m_warning;
  // Saves the manager could not make in this run (their items are not
  // cached), and the errno of the first; see ReportFailedSaves.
  unsigned long long m_failedSaves = 0;
  int m_saveError = 0;
  bool m_saveWarningShown = false;
  SRemoteState m_remote;  // the team cache, when there is one
};

// Gives the manager its size limit, folders and remote tier (none with
// --no-cache; a remote setting the plug-in refuses throws CInputError), then
// checks the cache folder and prints one warning on stderr when it cannot be written
// or other users can write to it, and one for each --read-cache folder that
// does not exist (which is left out).
SCacheState ApplyCacheSettings(kesh::fwk::IBinarizationManager& manager,
                               const SCacheSettings& settings);

// Takes the manager's count of failed saves into state and, the first time
// in a run that there are any, prints one warning on stderr (not when the
// folder was already found unwritable: that warning said it all).
void ReportFailedSaves(kesh::fwk::IBinarizationManager& manager, SCacheState& state);

}  // namespace velmora
