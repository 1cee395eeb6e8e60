#pragma once

// Builds a JSON document from the parser's events (a handler for
// nlohmann::json::sax_parse), showing every event with its depth to a
// callback the way nlohmann's callback parser does: the same events, the
// same depths, the same values. The callback's answer counts when an
// element is complete (object_end, array_end, value): false drops that
// element from its container. Unlike nlohmann's callback parser, which
// looks through the whole enclosing container every time one of its objects
// ends, the work is linear in the text. Lives for one parse, on the parsing
// thread.
//
// Callback: bool(int depth, json::parse_event_t event, json& parsed).

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace ondrel {
namespace datamodel {

template <typename Callback>
class CJsonDomBuilder {
 public:
  using json = nlohmann::json;

  explicit CJsonDomBuilder(Callback& callback) : m_callback(callback) {}

  // The document, once sax_parse returned true.
  json TakeDocument() { return std::move(m_root); }

  bool null() { return Value(json(nullptr)); }
  bool boolean(bool value) { return Value(json(value)); }
  bool number_integer(json::number_integer_t value) { return Value(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Value(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return Value(json(value));
  }
  bool string(json::string_t& value) { return Value(json(std::move(value))); }
  bool binary(json::binary_t& value) { return Value(json(std::move(value))); }

  bool start_object(std::size_t) {
    m_callback(Depth(), json::parse_event_t::object_start, m_discarded);
    Open(json::value_t::object);
    return true;
  }
  bool key(json::string_t& name) {
    json key(name);
    m_callback(Depth(), json::parse_event_t::key, key);
    // The member's place, for its value; a repeated key takes the earlier
    // one's place, as nlohmann's parsers do.
    m_member = &(*m_open.back())[std::move(name)];
    *m_member = json(json::value_t::discarded);
    return true;
  }
  bool end_object() { return Close(json::parse_event_t::object_end); }
  bool start_array(std::size_t) {
    m_callback(Depth(), json::parse_event_t::array_start, m_discarded);
    Open(json::value_t::array);
    return true;
  }
  bool end_array() { return Close(json::parse_event_t::array_end); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  int Depth() const { return static_cast<int>(m_open.size()); }

  // Where the next element goes: the root, the end of the open array or
  // the open object's member named by the last key.
  json* Place() {
    if (m_open.empty()) return &m_root;
    json& container = *m_open.back();
    if (container.is_array()) {
      container.push_back(json());
      return &container.back();
    }
    return m_member;
  }

  // Removes the element just placed in the open container.
  void Drop(json* element) {
    if (m_open.empty()) {
      *element = json(json::value_t::discarded);
      return;
    }
    json& container = *m_open.back();
    if (container.is_array()) {
      container.erase(container.size() - 1);
    } else {
      for (auto it = container.begin(); it != container.end(); ++it) {
        if (&*it == element) {
          container.erase(it);
          break;
        }
      }
    }
  }

  bool Value(json value) {
    if (!m_callback(Depth(), json::parse_event_t::value, value)) return true;
    *Place() = std::move(value);
    return true;
  }

  void Open(json::value_t type) {
    json* element = Place();
    *element = json(type);
    m_open.push_back(element);
  }

  bool Close(json::parse_event_t event) {
    json* element = m_open.back();
    const bool keep = m_callback(Depth() - 1, event, *element);
    m_open.pop_back();
    if (!keep) Drop(element);
    return true;
  }

  Callback& m_callback;
  json m_root;
  json m_discarded = json(json::value_t::discarded);  // what start events show
  std::vector<json*> m_open;                          // the open containers, outermost first
  json* m_member = nullptr;                           // the open object's member being read
};

}  // namespace datamodel
}  // namespace ondrel
