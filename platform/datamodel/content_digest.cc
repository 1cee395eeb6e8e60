#include "datamodel/content_digest.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "assetdb/hasher.h"

namespace ondrel {
namespace datamodel {

namespace {

// Every field is written with its length or its fixed width, so that
// different contents never give the same bytes. The bytes go to the hasher
// a few kilobytes at a time: one append per field would cost more than
// hashing the field.
class CContentWriter {
 public:
  explicit CContentWriter(mox4::Hasher& hasher) : m_hasher(hasher) {}
  CContentWriter(const CContentWriter&) = delete;
  CContentWriter& operator=(const CContentWriter&) = delete;

  void U64(std::uint64_t v) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    Put(bytes, 8);
  }
  void Text(const std::string& text) {
    U64(text.size());
    Put(text.data(), text.size());
  }
  void Val(const Value& value) {
    U64(static_cast<std::uint64_t>(value.m_type));
    U64(value.Bits());
  }
  // The digest of everything written.
  VuskUID Finish() {
    Flush();
    return m_hasher.ComputeMD5();
  }

 private:
  void Put(const void* bytes, std::size_t count) {
    if (m_size + count > sizeof m_bytes) {
      Flush();
      if (count > sizeof m_bytes) {
        m_hasher.Append(bytes, count);
        return;
      }
    }
    std::memcpy(m_bytes + m_size, bytes, count);
    m_size += count;
  }
  void Flush() {
    m_hasher.Append(m_bytes, m_size);
    m_size = 0;
  }

  mox4::Hasher& m_hasher;
  unsigned char m_bytes[4096];
  std::size_t m_size = 0;
};

}  // namespace

VuskUID ComputeContentDigest(const ItemData& item) {
  mox4::Hasher hasher("ondrel.datamodel.item-content.v1");
  CContentWriter out(hasher);
  out.U64(static_cast<std::uint64_t>(item.m_kind));
  if (item.m_kind == ItemKind::kValue) {
    out.Val(item.m_value);
    return out.Finish();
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
  return out.Finish();
}

}  // namespace datamodel
}  // namespace ondrel
