#pragma once

// Rendezvous (highest random weight) hashing: a key goes to the server
// whose XXH64 of the key, seeded with the XXH64 of the server's name, is
// highest. Every process with the same server names picks the same server,
// and taking a server away moves only its own keys. Pure; any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace ondrel {
namespace compiler {

// The index in names of the key's server; names must not be empty.
std::size_t PickServer(const std::vector<std::string>& names, const std::string& key);

}  // namespace compiler
}  // namespace ondrel
