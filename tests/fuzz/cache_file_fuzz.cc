// Feeds arbitrary cache files to the manager. The first byte picks one of
// the host's items; the rest becomes that item's cache file. A fresh handle
// then asks for the item: whatever the file holds, the request must end in
// a valid result (the items compile), served from the file only when the
// file holds a valid result of the item's current stamp, and a file that
// could not serve must have been replaced, so that the next request is
// served from the cache.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "cache_fuzz_host.h"

using velmora_fuzz::CCacheFuzzHost;
using Reason = kesh::fwk::IBinarizationObserver::SetBinarizationReason;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CCacheFuzzHost* host = new CCacheFuzzHost();
  if (size == 0) return 0;
  const velmora_fuzz::SCacheTarget& target = host->Targets()[data[0] % host->Targets().size()];
  {
    std::ofstream file(target.m_cacheFile, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  YRSmartPointer<kesh::fwk::IBinarization> result;
  const int reason = host->Binarize(target, result);
  if (!result || !result->IsValid()) __builtin_trap();
  if (reason == Reason::eFromCache) {
    if (result->GetBinarizationStamp() != host->LastStamp()) __builtin_trap();
  } else if (reason == Reason::eFromCompilation) {
    YRSmartPointer<kesh::fwk::IBinarization> again;
    if (host->Binarize(target, again) != Reason::eFromCache) __builtin_trap();
  } else {
    __builtin_trap();
  }
  return 0;
}
