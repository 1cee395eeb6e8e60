#pragma once

// What may serve as a cache file, and reading one. A name in a cache folder
// is looked at without following a symbolic link and without opening
// anything that could block (a FIFO, a device): only a regular file that
// is neither empty nor longer than kMaxCacheFileSize can serve, and where
// the owner rule asks for it, only one of the current (effective) user.
// Anything else under the name counts as not cached. Any thread; nothing is
// kept between calls.

#include <cstdint>
#include <string>
#include <vector>

namespace ondrel {
namespace compiler {

// The longest file that is read as a cache file, and written as one: the
// stream form is read with its size taken as a signed 32-bit number.
constexpr std::uint64_t kMaxCacheFileSize = 0x7FFFFFFF;

// Whose files may serve from a folder.
enum class ECacheFileOwners {
  kAnyUser,      // read-only folders: shared on purpose, trusted as configured
  kCurrentUser,  // the cache folder: the user's own
};

enum class ECacheEntry {
  kMissing,   // nothing under the name, or it cannot be looked at
  kUsable,    // a file that can serve
  kUnusable,  // anything else: a link, a FIFO, a folder, a socket, a device,
              // another user's file, an empty or over-long file
};

// What the name at path holds, from its own entry (no link is followed and
// nothing is opened).
ECacheEntry ExamineCacheEntry(const std::string& path, ECacheFileOwners owners);

// The whole content of the file at path when it can serve; empty when it
// cannot, when it cannot be read whole or when there is no memory for it.
std::vector<unsigned char> ReadCacheEntry(const std::string& path, ECacheFileOwners owners);

}  // namespace compiler
}  // namespace ondrel
