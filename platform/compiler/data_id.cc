/*
 * Builds and compares the keys of program-database entries. A DataID points to a constant element
 * list that its copies share, and comparison goes through the pointers to the elements' contents,
 * so list entries must not be null.
 */
#include "compiler/data_id.h"

#include <algorithm>
#include <tuple>

namespace ondrel {
namespace compiler {
namespace core {

namespace {

// One list serves each default-constructed DataID, which keeps m_elements non-null without an
// allocation per object.
const std::shared_ptr<const DataID::ElementList>& EmptyList() {
  static const auto empty = std::make_shared<const DataID::ElementList>();
  return empty;
}

}  // namespace

bool DataID::DataIDElem::operator==(const DataIDElem& o) const {
  return m_library == o.m_library && m_compound == o.m_compound && m_kind == o.m_kind &&
         m_node == o.m_node && m_function == o.m_function;
}

// Compares the same five fields as operator==, so two elements are equivalent in a map exactly
// when they are equal.
bool DataID::DataIDElem::operator<(const DataIDElem& o) const {
  return std::tie(m_library, m_compound, m_kind, m_node, m_function) <
         std::tie(o.m_library, o.m_compound, o.m_kind, o.m_node, o.m_function);
}

DataID::DataID() : m_elements(EmptyList()) {}

DataID::DataID(ElementList elements)
    : m_elements(std::make_shared<const ElementList>(std::move(elements))) {}

DataID::DataID(DataIDElem element)
    : DataID(ElementList{std::make_shared<const DataIDElem>(std::move(element))}) {}

// Swaps in a new list rather than changing the shared one, so earlier copies keep their elements.
void DataID::SetElements(ElementList elements) {
  m_elements = std::make_shared<const ElementList>(std::move(elements));
}

bool DataID::operator==(const DataID& o) const {
  if (m_elements == o.m_elements) return true;
  return std::equal(m_elements->begin(), m_elements->end(), o.m_elements->begin(),
                    o.m_elements->end(), [](const auto& a, const auto& b) { return *a == *b; });
}

bool DataID::operator<(const DataID& o) const {
  // A path that is a prefix of another sorts before it.
  return std::lexicographical_compare(m_elements->begin(), m_elements->end(), o.m_elements->begin(),
                                      o.m_elements->end(),
                                      [](const auto& a, const auto& b) { return *a < *b; });
}

}  // namespace core
}  // namespace compiler
}  // namespace ondrel
