#pragma once

// Small operating-system queries of the asset database. Any thread.

#include "framework/export.h"

struct VELMORA_EXPORT OsUtils {
  // True when path names an existing file system entry (a file or a folder);
  // false for a null path or when the entry cannot be found.
  static bool FileExists(const char* path);
};
