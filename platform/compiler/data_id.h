#pragma once

// DataID: the key of program-database entries, a path of elements that names
// something in compiled code. It refers to a shared, immutable list of
// shared elements, so copies are cheap; a DataID is a value and may be used
// from any thread.
//
// What the graph compiler puts in an element (one element per DataID):
//   library reference  the id of the library the compound lives in
//   m_compound         the compound's uid
//   m_kind             kCompoundKind for a compound (its function),
//                      kNodeKind for a node of it
//   m_node             the node id (empty for a compound)
//   m_function         the index of the compound's function in the code
// Other producers may use longer paths; ordering is lexicographic over the
// elements, an element ordered by its fields in declaration order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler_export.h"
#include "compiler/shared_string.h"
#include "datamodel/lib_ref.h"

namespace ondrel {
namespace compiler {
namespace core {

class VELMORA_COMPILER_API DataID {
 public:
  static constexpr std::uint32_t kCompoundKind = 0;
  static constexpr std::uint32_t kNodeKind = 1;

  struct VELMORA_COMPILER_API DataIDElem {
    datamodel::LibRef m_library;
    sharedstring m_compound;
    std::uint32_t m_kind = 0;
    sharedstring m_node;
    std::uint64_t m_function = 0;

    bool operator==(const DataIDElem& o) const;
    bool operator<(const DataIDElem& o) const;
  };
  using ElementList = std::vector<std::shared_ptr<const DataIDElem>>;

  DataID();  // no elements
  explicit DataID(ElementList elements);
  // A one-element id.
  explicit DataID(DataIDElem element);

  const ElementList& GetElements() const { return *m_elements; }
  // Replaces the element list; the DataID takes it whole.
  void SetElements(ElementList elements);

  bool operator==(const DataID& o) const;
  bool operator!=(const DataID& o) const { return !(*this == o); }
  bool operator<(const DataID& o) const;

 private:
  std::shared_ptr<const ElementList> m_elements;  // never null
};

}  // namespace core
}  // namespace compiler
}  // namespace ondrel
