#pragma once

// Small operating-system queries of the asset database. Any thread.

#include "assetdb/assetdb_export.h"

struct VELMORA_ASSETDB_API OsUtils {
  // True when path names an existing file system entry (a file or a folder);
  // false for a null path or when the entry cannot be found.
  static bool FileExists(const char* path);
};
