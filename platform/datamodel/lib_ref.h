#pragma once

// A reference to an item library by its id text, as compiled code and
// program databases record it. Its text form is the id itself.

#include <istream>
#include <iterator>
#include <ostream>
#include <string>

namespace ondrel {
namespace datamodel {

class LibRef {
 public:
  LibRef() = default;
  explicit LibRef(std::string libraryId) : m_libraryId(std::move(libraryId)) {}

  const std::string& GetLibraryId() const { return m_libraryId; }

  // Writes the id; false when the stream fails or the id holds a line break,
  // which the text form cannot carry.
  bool Serialize(std::ostream& out) const {
    if (m_libraryId.find_first_of("\r\n") != std::string::npos) return false;
    out << m_libraryId;
    return static_cast<bool>(out);
  }
  // Reads the whole remaining text as the id; false (and unchanged) when it
  // holds a line break.
  bool UnSerialize(std::istream& in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    m_libraryId = std::move(text);
    return true;
  }

  bool operator==(const LibRef& o) const { return m_libraryId == o.m_libraryId; }
  bool operator!=(const LibRef& o) const { return !(*this == o); }
  bool operator<(const LibRef& o) const { return m_libraryId < o.m_libraryId; }

 private:
  std::string m_libraryId;
};

}  // namespace datamodel
}  // namespace ondrel
