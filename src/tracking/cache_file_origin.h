#pragma once

// SCacheFileOrigin: what a delivered binarization's save can start from,
// so that the save writes no stream form that is already known: nothing for
// a result read from the cache folder itself, the bytes for one whose tier
// gave them verified (the remote tier), and whether its worker stored them
// already. Made on the UI thread by the tracked
// asset, read there by the manager's save.

#include <memory>
#include <vector>

namespace ondrel {
namespace compiler {

struct SCacheFileOrigin {
  // Read from the cache folder's own file (or the bytes queued for it):
  // the file is the one it was read from, and nothing is written.
  bool m_inCacheFolder = false;
  // The whole cache file (stream form and trailer), verified; null when
  // the save is to write the stream form.
  std::shared_ptr<const std::vector<unsigned char>> m_bytes;
  // Those bytes were written into the cache folder already, by the worker
  // that verified them: the save writes no file; m_published tells whether
  // the file was published anew, which makes its explanation record due.
  bool m_stored = false;
  bool m_published = false;
};

}  // namespace compiler
}  // namespace ondrel
