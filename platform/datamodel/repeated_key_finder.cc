/*
 * Builds the path to a repeated key from the containers still open, then scans the innermost
 * object's keys in order.
 */
#include "datamodel/repeated_key_finder.h"

#include <unordered_set>

namespace ondrel {
namespace datamodel {

void CRepeatedKeyFinder::PathOfRepeat(int depth, std::vector<std::string>& path) const {
  path.clear();
  for (int outer = 0; outer < depth; ++outer) {
    const SContainer& container = m_open[static_cast<std::size_t>(outer)];
    // The last key or the finished-element count marks the current position:
    // {"a":[1,{"b":1,"b":2}]} gives a, [1], b.
    path.push_back(container.m_isObject ? container.m_keys.back()
                                        : "[" + std::to_string(container.m_elements) + "]");
  }
  std::unordered_set<std::string> seen;
  for (const std::string& key : m_open[static_cast<std::size_t>(depth)].m_keys) {
    if (!seen.insert(key).second) {
      path.push_back(key);
      return;
    }
  }
}

}  // namespace datamodel
}  // namespace ondrel
