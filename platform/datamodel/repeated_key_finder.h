#pragma once

// Finds the objects of a JSON text that hold one key more than once. The
// parser keeps only the last value of a repeated key and says nothing, so
// its callback shows every event to this finder, which counts the keys it
// was shown against the members of the object the parser made. Counting
// alone tells that a key repeats; a finder that keeps the keys also tells
// which one and where, so a text is read with a counting finder first and
// only read again with a keeping one when a key repeats. Lives for one
// parse, on the parsing thread.
//
// Depths are those of the parser's callback events: a container starts and
// ends at its own depth, and its keys and scalar members come at the depth
// below it.

#include <cstddef>
#include <string>
#include <vector>

namespace ondrel {
namespace datamodel {

class CRepeatedKeyFinder {
 public:
  explicit CRepeatedKeyFinder(bool keepKeys) : m_keepKeys(keepKeys) {}

  void OnStart(int depth, bool isObject) {
    const auto index = static_cast<std::size_t>(depth);
    if (m_open.size() <= index) m_open.resize(index + 1);
    SContainer& container = m_open[index];
    container.m_isObject = isObject;
    container.m_elements = 0;
    container.m_keyCount = 0;
    container.m_keys.clear();
  }
  void OnKey(int depth, const std::string& key) {
    SContainer& container = m_open[static_cast<std::size_t>(depth - 1)];
    ++container.m_keyCount;
    if (m_keepKeys) container.m_keys.push_back(key);
  }
  void OnValue(int depth) { ElementDone(depth - 1); }
  // Whether the object or array ending at `depth` is an object that was
  // given a key more than once: `members`, its number of distinct keys, is
  // less than the keys shown. Asked before OnEnd.
  bool Repeats(int depth, std::size_t members) const {
    const SContainer& ending = m_open[static_cast<std::size_t>(depth)];
    return ending.m_isObject && ending.m_keyCount != members;
  }
  // Where the first repeated key of the object that Repeats stands, from
  // the outermost object: keys, and "[index]" for array elements, the
  // repeated key last. Only for a finder that keeps the keys, before OnEnd.
  void PathOfRepeat(int depth, std::vector<std::string>& path) const;
  void OnEnd(int depth) { ElementDone(depth - 1); }

 private:
  // An open object or array, at its depth.
  struct SContainer {
    bool m_isObject = false;
    std::size_t m_elements = 0;       // of an array: the elements before the current one
    std::size_t m_keyCount = 0;       // of an object: the keys so far
    std::vector<std::string> m_keys;  // of an object, when keeping: those keys, in order
  };

  void ElementDone(int depth) {
    if (depth >= 0) ++m_open[static_cast<std::size_t>(depth)].m_elements;
  }

  const bool m_keepKeys;
  // Grows with the deepest nesting seen and is reused, so that the keys'
  // storage is allocated once per depth rather than per object.
  std::vector<SContainer> m_open;
};

}  // namespace datamodel
}  // namespace ondrel
