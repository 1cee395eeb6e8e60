// Writes the seed corpus of the cache file fuzzer into the folder given as
// the only argument: each host item's real cache file, behind the byte that
// picks that item.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cache_fuzz_host.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  velmora_fuzz::CCacheFuzzHost host;
  for (std::size_t i = 0; i < host.Targets().size(); ++i) {
    std::ifstream in(host.Targets()[i].m_cacheFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      std::fprintf(stderr, "%s: no cache file for item %zu\n", argv[0], i);
      return 1;
    }
    std::ofstream out(std::string(argv[1]) + "/item" + std::to_string(i),
                      std::ios::binary | std::ios::trunc);
    out.put(static_cast<char>(i));
    out << bytes;
    if (!out) return 1;
  }
  return 0;
}
