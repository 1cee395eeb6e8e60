#include "datamodel/content_digest.h"

#include <cstdint>
#include <string>

#include "assetdb/hasher.h"

namespace ondrel {
namespace datamodel {

namespace {

// Every field is written with its length or its fixed width, so that
// different contents never give the same bytes.
class CContentWriter {
 public:
  explicit CContentWriter(mox4::Hasher& hasher) : m_hasher(hasher) {}

  void U64(std::uint64_t v) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    m_hasher.Append(bytes, 8);
  }
  void Text(const std::string& text) {
    U64(text.size());
    m_hasher.Append(text.data(), text.size());
  }
  void Val(const Value& value) {
    U64(static_cast<std::uint64_t>(value.m_type));
    U64(value.Bits());
  }

 private:
  mox4::Hasher& m_hasher;
};

}  // namespace

VuskUID ComputeContentDigest(const ItemData& item) {
  mox4::Hasher hasher("ondrel.datamodel.item-content.v1");
  CContentWriter out(hasher);
  out.U64(static_cast<std::uint64_t>(item.m_kind));
  if (item.m_kind == ItemKind::kValue) {
    out.Val(item.m_value);
    return hasher.ComputeMD5();
  }
  out.U64(item.m_graph.m_nodes.size());
  for (const Node& node : item.m_graph.m_nodes) {
    out.Text(node.m_id);
    out.Text(node.m_op);
    out.Text(node.m_ref);
    out.Text(node.m_name);
    out.U64(static_cast<std::uint64_t>(node.m_type));
    out.Val(node.m_constant);
    out.U64(node.m_inputs.size());
    for (const auto& input : node.m_inputs) {
      out.Text(input.first);
      out.Text(input.second.m_node);
      out.Text(input.second.m_port);
    }
  }
  return hasher.ComputeMD5();
}

}  // namespace datamodel
}  // namespace ondrel
