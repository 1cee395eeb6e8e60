// Writes a large item library for tests and benchmarks: value items and
// compounds, each compound reading two values and instancing up to two
// earlier compounds, so that closures share dependencies and never cycle.
// In the "chain" shape each compound but the first instead passes x to the
// one just before it and gives back its result, so that the last one heads
// a chain of instances as long as the library. In the "bounded" shape each
// compound instances only earlier compounds of its own group of
// kBoundedGroup, so that no closure holds more than that many compounds,
// however large the library. Uids are in the 36-character identifier form.
// The same arguments always give the same file.
//
//   velmora_generate_library OUT.json [COMPOUNDS [VALUES [SEED [mixed|chain|bounded]]]]
//   velmora_generate_library --help

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <string>

#include "datamodel/library_file.h"

namespace {

using namespace ondrel::datamodel;

constexpr std::uint64_t kBoundedGroup = 16;

std::string Uid(std::uint32_t group, std::uint64_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012llX", group,
                static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
  return text;
}

Node MakeNode(const std::string& id, const std::string& op) {
  Node node;
  node.m_id = id;
  node.m_op = op;
  return node;
}

Connection From(const std::string& node, const std::string& port = "value") {
  return Connection{node, port};
}

// A compound that instances up to two of the compounds from `first` to the
// one before it.
ItemData MakeCompound(std::uint64_t index, std::uint64_t first, std::uint64_t values,
                      std::mt19937_64& random) {
  ItemData item;
  item.m_uid = Uid(2, index);
  item.m_name = "Compound" + std::to_string(index);
  item.m_kind = ItemKind::kCompound;
  std::vector<Node>& nodes = item.m_graph.m_nodes;

  Node x = MakeNode("x", "input");
  x.m_name = "x";
  nodes.push_back(x);
  Node r0 = MakeNode("r0", "read"), r1 = MakeNode("r1", "read");
  r0.m_ref = Uid(1, random() % values);
  r1.m_ref = Uid(1, random() % values);
  nodes.push_back(r0);
  nodes.push_back(r1);
  Node add = MakeNode("add", "add");
  add.m_inputs = {{"a", From("x")}, {"b", From("r0")}};
  nodes.push_back(add);
  Node mul = MakeNode("mul", "mul");
  mul.m_inputs = {{"a", From("add")}, {"b", From("r1")}};
  nodes.push_back(mul);

  std::string last = "mul";
  const std::uint64_t instances = std::min<std::uint64_t>(2, index - first);
  for (std::uint64_t k = 0; k < instances; ++k) {
    Node instance = MakeNode("i" + std::to_string(k), "instance");
    instance.m_ref = Uid(2, first + random() % (index - first));
    instance.m_inputs = {{"x", From("mul")}};
    nodes.push_back(instance);
    Node sum = MakeNode("s" + std::to_string(k), "add");
    sum.m_inputs = {{"a", From(last)}, {"b", From(instance.m_id, "y")}};
    nodes.push_back(sum);
    last = sum.m_id;
  }
  Node out = MakeNode("out", "output");
  out.m_name = "y";
  out.m_inputs = {{"value", From(last)}};
  nodes.push_back(out);
  return item;
}

// A compound of the chain shape: y = the compound before it, of x.
ItemData MakeChainLink(std::uint64_t index) {
  ItemData item;
  item.m_uid = Uid(2, index);
  item.m_name = "Compound" + std::to_string(index);
  item.m_kind = ItemKind::kCompound;
  Node x = MakeNode("x", "input");
  x.m_name = "x";
  Node instance = MakeNode("i", "instance");
  instance.m_ref = Uid(2, index - 1);
  instance.m_inputs = {{"x", From("x")}};
  Node out = MakeNode("out", "output");
  out.m_name = "y";
  out.m_inputs = {{"value", From("i", "y")}};
  item.m_graph.m_nodes = {x, instance, out};
  return item;
}

void PrintUsage(std::FILE* out, const char* program) {
  std::fprintf(out,
               "usage: %s OUT.json [COMPOUNDS [VALUES [SEED [mixed|chain|bounded]]]]\n"
               "Writes an item library of COMPOUNDS compounds (default 2000) and VALUES value\n"
               "items (default 200) to OUT.json, the same file for the same arguments (SEED,\n"
               "default 1). \"mixed\" (the default): each compound reads two values and\n"
               "instances up to two earlier ones; \"chain\": each instances the one before;\n"
               "\"bounded\": as mixed, but only earlier ones of its own group of 16.\n",
               program);
}

// A whole decimal number; false for anything else (a sign, a fraction, text).
bool ParseCount(const char* text, std::uint64_t& count) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  count = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout, argv[0]);
    return 0;
  }
  if (argc < 2 || argc > 6 || argv[1][0] == '-') {
    PrintUsage(stderr, argv[0]);
    return 2;
  }
  std::uint64_t compounds = 2000, values = 200, seed = 1;
  const char* const names[] = {"COMPOUNDS", "VALUES", "SEED"};
  std::uint64_t* const counts[] = {&compounds, &values, &seed};
  for (int i = 0; i < 3 && i + 2 < argc; ++i) {
    if (!ParseCount(argv[i + 2], *counts[i])) {
      std::fprintf(stderr, "%s: %s must be a whole number, not \"%s\"\n", argv[0], names[i],
                   argv[i + 2]);
      return 2;
    }
  }
  const std::string shape = argc > 5 ? argv[5] : "mixed";
  if (values == 0) {
    std::fprintf(stderr, "%s: VALUES must be at least 1\n", argv[0]);
    return 2;
  }
  if (shape != "mixed" && shape != "chain" && shape != "bounded") {
    std::fprintf(stderr, "%s: the shape must be \"mixed\", \"chain\" or \"bounded\", not \"%s\"\n",
                 argv[0], shape.c_str());
    return 2;
  }
  std::mt19937_64 random(seed);
  SLibraryContent content;
  content.m_libraryId = "generated-" + std::to_string(compounds) + "-" + std::to_string(seed);
  for (std::uint64_t v = 0; v < values; ++v) {
    ItemData item;
    item.m_uid = Uid(1, v);
    item.m_name = "Value" + std::to_string(v);
    item.m_kind = ItemKind::kValue;
    item.m_value = Value{ValueType::kFloat, static_cast<double>(random() % 1000) / 100.0};
    content.m_items.push_back(item);
  }
  for (std::uint64_t c = 0; c < compounds; ++c) {
    if (shape == "chain" && c > 0) {
      content.m_items.push_back(MakeChainLink(c));
    } else {
      const std::uint64_t first = shape == "bounded" ? c - c % kBoundedGroup : 0;
      content.m_items.push_back(MakeCompound(c, first, values, random));
    }
  }
  try {
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << LibraryFile::Format(content);
    out.close();
    if (!out) throw std::runtime_error(std::string(argv[1]) + ": cannot be written");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
