/*
 * Scores each name against the key and returns the index of the highest score.
 */
#include "remote/rendezvous.h"

#include <xxhash.h>

namespace ondrel {
namespace compiler {

std::size_t PickServer(const std::vector<std::string>& names, const std::string& key) {
  std::size_t best = 0;
  XXH64_hash_t bestScore = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const XXH64_hash_t seed = XXH64(names[i].data(), names[i].size(), 0);
    const XXH64_hash_t score = XXH64(key.data(), key.size(), seed);
    // The first name is taken even with score 0; on a tie the lower index stays.
    if (i == 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace compiler
}  // namespace ondrel
