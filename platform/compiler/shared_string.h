#pragma once

// sharedstring: an immutable string whose text is shared by its copies, so
// that program-database keys naming the same compound or node cost one
// allocation. A plain value; copies may be used from any thread.

#include <memory>
#include <string>

namespace ondrel {
namespace compiler {
namespace core {

class sharedstring {
 public:
  sharedstring() : m_text(Empty()) {}
  sharedstring(const std::string& text)  // NOLINT: converts by design
      : m_text(std::make_shared<const std::string>(text)) {}
  sharedstring(const char* text)  // NOLINT: converts by design
      : m_text(std::make_shared<const std::string>(text)) {}

  const std::string& str() const { return *m_text; }
  const char* c_str() const { return m_text->c_str(); }
  bool empty() const { return m_text->empty(); }

  friend bool operator==(const sharedstring& a, const sharedstring& b) {
    return a.m_text == b.m_text || *a.m_text == *b.m_text;
  }
  friend bool operator!=(const sharedstring& a, const sharedstring& b) { return !(a == b); }
  friend bool operator<(const sharedstring& a, const sharedstring& b) {
    return *a.m_text < *b.m_text;
  }

 private:
  static const std::shared_ptr<const std::string>& Empty() {
    static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
    return empty;
  }

  std::shared_ptr<const std::string> m_text;  // never null
};

}  // namespace core
}  // namespace compiler
}  // namespace ondrel
