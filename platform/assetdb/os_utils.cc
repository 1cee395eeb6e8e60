/*
 * Answers existence through stat, so any stat failure counts as absent.
 */
#include "assetdb/os_utils.h"

#include <sys/stat.h>

bool OsUtils::FileExists(const char* path) {
  if (path == nullptr) return false;
  struct stat info;
  return ::stat(path, &info) == 0;
}
