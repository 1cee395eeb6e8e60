#pragma once

// Small file helpers for the suites that look at what lands on disk.

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testfiles {

namespace fs = boost::filesystem;

// Whether name is the lock or the counters file that a cache folder keeps
// beside its cache files, or the name a new counters file has for the
// moment of its replacing the old one (".velmora-counters.<suffix>").
inline bool IsCacheBookkeeping(const std::string& name) {
  return name == ".velmora-lock" || name.rfind(".velmora-counters", 0) == 0;
}

// Whether file is an explanation record ("*.explain"), which lies beside
// the cache files in a cache folder. The suites that count what a save left
// leave records out; the explanation suites look at them.
inline bool IsExplanationRecord(const fs::path& file) { return file.extension() == ".explain"; }

// The entries of folder (none when it cannot be listed), but a cache
// folder's explanation records and its lock and counters files (the cache's
// own upkeep writes those, at the end of each run and on its own thread).
inline std::vector<fs::path> Files(const fs::path& folder) {
  std::vector<fs::path> files;
  boost::system::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!IsExplanationRecord(it->path()) && !IsCacheBookkeeping(it->path().filename().string())) {
      files.push_back(it->path());
    }
  }
  return files;
}

inline std::vector<char> Read(const fs::path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testfiles
