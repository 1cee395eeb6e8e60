#include "datamodel/library_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "datamodel/repeated_key_finder.h"
#include "datamodel/value_range.h"

namespace ondrel {
namespace datamodel {

namespace {

using nlohmann::json;

// Where a problem is: the file, the item, the field.
class CPlace {
 public:
  explicit CPlace(std::string file) : m_file(std::move(file)) {}
  void SetItem(std::size_t index, const std::string& uid) {
    m_item = "items[" + std::to_string(index) + "]";
    if (!uid.empty()) m_item += " (id \"" + uid + "\")";
  }
  LibraryFileError Error(const std::string& field, const std::string& problem) const {
    std::string text = m_file + ": ";
    if (!m_item.empty()) text += m_item + ": ";
    if (!field.empty()) text += "field '" + field + "': ";
    return LibraryFileError(text + problem);
  }
  [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
    throw Error(field, problem);
  }

 private:
  std::string m_file;
  std::string m_item;
};

const json& Member(const json& object, const char* key, const std::string& field,
                   const CPlace& place) {
  auto it = object.find(key);
  if (it == object.end()) place.Fail(field, "is missing");
  return *it;
}

std::string Text(const json& value, const std::string& field, const CPlace& place) {
  if (!value.is_string()) place.Fail(field, "must be a string");
  return value.get<std::string>();
}

std::string OptionalText(const json& object, const char* key, const std::string& field,
                         const CPlace& place) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : Text(*it, field, place);
}

ValueType ParseType(const json& value, const std::string& field, const CPlace& place) {
  const std::string text = Text(value, field, place);
  if (text == "float") return ValueType::kFloat;
  if (text == "int") return ValueType::kInt;
  if (text == "bool") return ValueType::kBool;
  place.Fail(field, "must be \"float\", \"int\" or \"bool\", not \"" + text + "\"");
}

Value ParseNumber(ValueType type, const json& value, const std::string& field,
                  const CPlace& place) {
  Value result;
  result.m_type = type;
  if (type == ValueType::kBool && value.is_boolean()) {
    result.m_number = value.get<bool>() ? 1.0 : 0.0;
    return result;
  }
  if (!value.is_number())
    place.Fail(field, std::string("must be a number for type ") + ValueTypeName(type));
  result.m_number = value.get<double>();
  if (!std::isfinite(result.m_number)) place.Fail(field, "must be finite");
  if (const char* problem = ValueRangeProblem(result)) place.Fail(field, problem);
  return result;
}

json NumberJson(const Value& value) {
  if (value.m_type == ValueType::kBool) return json(value.m_number != 0.0);
  if (value.m_type == ValueType::kInt) return json(static_cast<long long>(value.m_number));
  return json(value.m_number);
}

Node ParseNode(const json& object, const std::string& field, const CPlace& place) {
  if (!object.is_object()) place.Fail(field, "must be an object");
  Node node;
  node.m_id = Text(Member(object, "id", field + ".id", place), field + ".id", place);
  if (node.m_id.empty()) place.Fail(field + ".id", "must not be empty");
  node.m_op = Text(Member(object, "op", field + ".op", place), field + ".op", place);
  node.m_ref = OptionalText(object, "ref", field + ".ref", place);
  node.m_name = OptionalText(object, "name", field + ".name", place);
  if (auto it = object.find("type"); it != object.end()) {
    node.m_type = ParseType(*it, field + ".type", place);
  }
  node.m_constant.m_type = node.m_type;
  if (auto it = object.find("value"); it != object.end()) {
    node.m_constant = ParseNumber(node.m_type, *it, field + ".value", place);
  }
  if (auto it = object.find("inputs"); it != object.end()) {
    if (!it->is_object()) place.Fail(field + ".inputs", "must be an object");
    for (const auto& input : it->items()) {
      const std::string inputField = field + ".inputs." + input.key();
      const std::string source = Text(input.value(), inputField, place);
      const std::size_t dot = source.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == source.size()) {
        place.Fail(inputField, "must be \"node.port\", not \"" + source + "\"");
      }
      node.m_inputs[input.key()] = Connection{source.substr(0, dot), source.substr(dot + 1)};
    }
  }
  return node;
}

ItemData ParseItem(const json& object, std::size_t index, CPlace& place) {
  place.SetItem(index, "");
  if (!object.is_object()) place.Fail("", "must be an object");
  ItemData item;
  item.m_uid = Text(Member(object, "id", "id", place), "id", place);
  if (item.m_uid.empty()) place.Fail("id", "must not be empty");
  place.SetItem(index, item.m_uid);
  item.m_name = Text(Member(object, "name", "name", place), "name", place);
  item.m_tags = OptionalText(object, "tags", "tags", place);
  const std::string kind = Text(Member(object, "kind", "kind", place), "kind", place);
  if (kind == "value") {
    item.m_kind = ItemKind::kValue;
    const json& value = Member(object, "value", "value", place);
    if (!value.is_object()) place.Fail("value", "must be an object");
    const ValueType type =
        ParseType(Member(value, "type", "value.type", place), "value.type", place);
    item.m_value =
        ParseNumber(type, Member(value, "number", "value.number", place), "value.number", place);
  } else if (kind == "compound") {
    item.m_kind = ItemKind::kCompound;
    const json& graph = Member(object, "graph", "graph", place);
    if (!graph.is_object()) place.Fail("graph", "must be an object");
    const json& nodes = Member(graph, "nodes", "graph.nodes", place);
    if (!nodes.is_array()) place.Fail("graph.nodes", "must be an array");
    std::set<std::string> ids;
    item.m_graph.m_nodes.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string field = "graph.nodes[" + std::to_string(i) + "]";
      Node node = ParseNode(nodes[i], field, place);
      if (!ids.insert(node.m_id).second)
        place.Fail(field + ".id", "repeats node id \"" + node.m_id + "\"");
      item.m_graph.m_nodes.push_back(std::move(node));
    }
  } else {
    place.Fail("kind", "must be \"compound\" or \"value\", not \"" + kind + "\"");
  }
  return item;
}

// A field path from the repeated key finder's path, from its element
// `from` on: "graph.nodes[2].op".
std::string FieldPath(const std::vector<std::string>& path, std::size_t from) {
  std::string field;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (!field.empty() && path[i].compare(0, 1, "[") != 0) field += '.';
    field += path[i];
  }
  return field;
}

// The uid text of an item element, as far as it has one.
std::string UidOf(const json& element) {
  if (!element.is_object()) return std::string();
  auto it = element.find("id");
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char kRepeatedKey[] = "is given more than once";

// The parser callback that turns each element of the top-level "items" array
// into an ItemData as soon as the element is complete, and then drops its
// JSON: the document never holds more than one item. The first bad item is
// kept, not thrown, so that problems of the file as a whole (syntax, a
// repeated key outside the items, "library", "items") are reported before
// it wherever they stand in the file. A collector that only counts keys
// (see CRepeatedKeyFinder) asks for the text to be read again, with one that
// keeps them, when a key repeats. Lives for one parse, on the parsing
// thread.
class CItemCollector {
 public:
  CItemCollector(const std::string& fileName, bool keepKeys)
      : m_file(fileName), m_place(fileName), m_keys(keepKeys), m_keepKeys(keepKeys) {}

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    FollowKeys(depth, event, parsed);
    if (depth == 1) {
      if (event == json::parse_event_t::key) {
        m_atItems = parsed == "items";
      } else if (event == json::parse_event_t::array_start) {
        m_inItems = m_atItems;
      } else if (event == json::parse_event_t::array_end) {
        m_inItems = false;
      }
      return true;
    }
    const bool elementDone = event == json::parse_event_t::object_end ||
                             event == json::parse_event_t::array_end ||
                             event == json::parse_event_t::value;
    if (depth != 2 || !m_inItems || !elementDone) return true;
    Take(parsed);
    return false;
  }

  // Whether a counting collector met a repeated key.
  bool MustReadAgain() const { return m_mustReadAgain; }

  // A problem of the file as a whole that the parse met: a repeated key
  // outside the items.
  void CheckFile() const {
    if (m_fileError) throw *m_fileError;
  }

  // The items, once the parser has read the whole document.
  std::vector<ItemData> Finish() {
    if (m_error) throw *m_error;
    return std::move(m_items);
  }

 private:
  void FollowKeys(int depth, json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        m_keys.OnStart(depth, true);
        return;
      case json::parse_event_t::array_start:
        m_keys.OnStart(depth, false);
        return;
      case json::parse_event_t::key:
        m_keys.OnKey(depth, parsed.get_ref<const std::string&>());
        return;
      case json::parse_event_t::value:
        m_keys.OnValue(depth);
        return;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (m_keys.Repeats(depth, parsed.size())) RepeatedKey(depth);
        m_keys.OnEnd(depth);
        return;
    }
  }

  // Inside an element of "items" a repeated key is that item's problem,
  // reported once the element is complete; elsewhere it is the file's. Only
  // the first of each is looked for, so that a text full of repeats costs
  // no more to refuse than to read.
  void RepeatedKey(int depth) {
    if (!m_keepKeys) {
      m_mustReadAgain = true;
    } else if (m_inItems && depth >= 2) {
      if (m_repeatedInItem || m_error) return;
      m_keys.PathOfRepeat(depth, m_path);
      m_repeatedInItem = FieldPath(m_path, 2);
    } else if (!m_fileError) {
      m_keys.PathOfRepeat(depth, m_path);
      m_fileError = CPlace(m_file).Error(FieldPath(m_path, 0), kRepeatedKey);
    }
  }

  void Take(const json& element) {
    const std::size_t index = m_index++;
    const std::optional<std::string> repeated = std::move(m_repeatedInItem);
    m_repeatedInItem.reset();
    if (m_error) return;  // only the first bad item is reported
    try {
      if (repeated) {
        m_place.SetItem(index, UidOf(element));
        m_place.Fail(*repeated, kRepeatedKey);
      }
      ItemData item = ParseItem(element, index, m_place);
      if (!m_uids.insert(item.m_uid).second) m_place.Fail("id", "repeats an earlier item's id");
      m_items.push_back(std::move(item));
    } catch (const LibraryFileError& error) {
      m_error = error;
    }
  }

  std::string m_file;
  CPlace m_place;
  CRepeatedKeyFinder m_keys;
  const bool m_keepKeys;
  bool m_mustReadAgain = false;
  std::vector<std::string> m_path;  // where a repeated key stands
  bool m_atItems = false;           // the current top-level key is "items"
  bool m_inItems = false;           // inside the top-level "items" array
  std::size_t m_index = 0;
  std::vector<ItemData> m_items;
  std::set<std::string> m_uids;
  std::optional<std::string> m_repeatedInItem;  // the field, in the current item
  std::optional<LibraryFileError> m_fileError;
  std::optional<LibraryFileError> m_error;
};

json ItemJson(const ItemData& item) {
  json object = {{"id", item.m_uid}, {"name", item.m_name}};
  if (!item.m_tags.empty()) object["tags"] = item.m_tags;
  if (item.m_kind == ItemKind::kValue) {
    object["kind"] = "value";
    object["value"] = {{"type", ValueTypeName(item.m_value.m_type)},
                       {"number", NumberJson(item.m_value)}};
    return object;
  }
  object["kind"] = "compound";
  json nodes = json::array();
  for (const Node& node : item.m_graph.m_nodes) {
    json n = {{"id", node.m_id}, {"op", node.m_op}};
    if (!node.m_ref.empty()) n["ref"] = node.m_ref;
    if (!node.m_name.empty()) n["name"] = node.m_name;
    n["type"] = ValueTypeName(node.m_type);
    if (node.m_op == "const" || node.m_constant != Value{node.m_type, 0.0}) {
      n["value"] = NumberJson(node.m_constant);
    }
    if (!node.m_inputs.empty()) {
      json inputs = json::object();
      for (const auto& input : node.m_inputs) {
        inputs[input.first] = input.second.m_node + "." + input.second.m_port;
      }
      n["inputs"] = inputs;
    }
    nodes.push_back(std::move(n));
  }
  object["graph"] = {{"nodes", nodes}};
  return object;
}

// What identifies one state of a file on disk: a rewrite while the file is
// read changes its size or its modification time.
struct SFileState {
  dev_t m_device = 0;
  ino_t m_inode = 0;
  off_t m_size = -1;
  struct timespec m_modified = {0, 0};

  bool operator==(const SFileState& o) const {
    return m_device == o.m_device && m_inode == o.m_inode && m_size == o.m_size &&
           m_modified.tv_sec == o.m_modified.tv_sec && m_modified.tv_nsec == o.m_modified.tv_nsec;
  }
};

SFileState StateOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

SFileState StateOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? StateOf(info) : SFileState();
}

// What a file that is not a regular one is, for the error that refuses it.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

// Reads exactly content.size() bytes from fd and finds the file's end after
// them; false when the file is shorter or longer, or on a read error.
bool ReadExactly(int fd, std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, &content[done], content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  char extra;
  ssize_t n;
  do {
    n = ::read(fd, &extra, 1);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

// The whole text of the file as one state of it: a read that overlaps a
// rewrite (another program saving the library) is tried again, and refused
// when the file keeps changing, rather than parsed as a mix of two versions.
// Only a regular file is read: the file is opened without blocking, so that
// a FIFO or a device given as the library is refused instead of waited on.
std::string ReadFile(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw LibraryFileError(path + ": cannot be opened for reading");
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      throw LibraryFileError(path + ": cannot be read");
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      throw LibraryFileError(path + ": is " + KindOf(info.st_mode) + ", not a regular file");
    }
    // Straight into a string of the size the file had: no growing buffer and
    // no second copy. A read that ends early (or fails) or finds more bytes
    // than that does not match the file and is tried again.
    std::string content(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), '\0');
    const bool whole = ReadExactly(fd, content);
    ::close(fd);
    if (whole && StateOf(path) == StateOf(info)) return content;
  }
  throw LibraryFileError(path + ": changed while it was being read");
}

bool SameContent(const ItemData& a, const ItemData& b) {
  return a.m_kind == b.m_kind &&
         (a.m_kind == ItemKind::kValue ? a.m_value == b.m_value : a.m_graph == b.m_graph);
}

// The content of the text; none when a collector that only counts keys
// met a repeated one.
std::optional<SLibraryContent> ParseText(const std::string& text, const std::string& fileName,
                                         bool keepKeys) {
  CPlace place(fileName);
  CItemCollector collector(fileName, keepKeys);
  json document;  // all but the items, which the collector takes out
  try {
    document = json::parse(text, [&collector](int depth, json::parse_event_t event, json& parsed) {
      return collector(depth, event, parsed);
    });
  } catch (const json::exception& error) {  // bad syntax, and numbers out of range too
    place.Fail("", std::string("is not valid JSON (") + error.what() + ")");
  }
  if (collector.MustReadAgain()) return std::nullopt;
  collector.CheckFile();
  if (!document.is_object()) place.Fail("", "must hold a JSON object");
  SLibraryContent content;
  content.m_libraryId = Text(Member(document, "library", "library", place), "library", place);
  if (content.m_libraryId.empty()) place.Fail("library", "must not be empty");
  const json& items = Member(document, "items", "items", place);
  if (!items.is_array()) place.Fail("items", "must be an array");
  content.m_items = collector.Finish();
  return content;
}

}  // namespace

namespace LibraryFile {

SLibraryContent Parse(const std::string& text, const std::string& fileName) {
  // Counting the keys of each object costs next to nothing; keeping them,
  // to name the place of a repeated one, is left to a second read of the
  // texts that repeat one.
  std::optional<SLibraryContent> content = ParseText(text, fileName, false);
  if (!content) content = ParseText(text, fileName, true);
  return std::move(*content);
}

std::string Format(const SLibraryContent& content) {
  json items = json::array();
  for (const ItemData& item : content.m_items) items.push_back(ItemJson(item));
  return json({{"library", content.m_libraryId}, {"items", items}}).dump(2) + "\n";
}

SLibraryContent Read(const std::string& path) {
  return Parse(ReadFile(path), path);  // the text is gone when this returns
}

std::shared_ptr<CMasterItemLibrary> Load(const std::string& path) {
  SLibraryContent content = Read(path);
  std::shared_ptr<CMasterItemLibrary> library = CMasterItemLibrary::Create(content.m_libraryId);
  library->BeginChanges();
  for (ItemData& item : content.m_items) {
    // The library stores a copy; each parsed item goes as soon as it is
    // copied, so that the file's items are never held twice.
    const ItemData added = std::move(item);
    library->AddItem(added);
  }
  library->EndChanges();
  return library;
}

std::size_t Reload(const std::string& path, CMasterItemLibrary& library) {
  const SLibraryContent content = Read(path);
  if (content.m_libraryId != library.GetLibraryId()) {
    throw LibraryFileError(path + ": field 'library': names \"" + content.m_libraryId +
                           "\", not the loaded library \"" + library.GetLibraryId() + "\"");
  }
  std::map<std::string, const ItemData*> wanted;
  for (const ItemData& item : content.m_items) wanted[item.m_uid] = &item;

  // Work out every edit before making any, so that nothing fails halfway.
  std::vector<std::string> removals;
  std::vector<const ItemData*> additions, contents, renames, retags;
  for (const ItemID& id : library.GetItemIDs()) {
    const std::string& uid = ItemIDUnlock::GetItemIDUID(id);
    auto it = wanted.find(uid);
    const ItemData* current = library.FindCurrentItem(uid);
    if (it == wanted.end()) {
      removals.push_back(uid);
    } else if (it->second->m_kind != current->m_kind) {
      removals.push_back(uid);
      additions.push_back(it->second);
    } else {
      if (!SameContent(*current, *it->second)) contents.push_back(it->second);
      if (current->m_name != it->second->m_name) renames.push_back(it->second);
      if (current->m_tags != it->second->m_tags) retags.push_back(it->second);
    }
  }
  for (const ItemData& item : content.m_items) {
    if (library.FindCurrentItem(item.m_uid) == nullptr) additions.push_back(&item);
  }
  const std::size_t edits =
      removals.size() + additions.size() + contents.size() + renames.size() + retags.size();
  if (edits == 0) return 0;

  library.BeginChanges();
  for (const std::string& uid : removals) library.RemoveItem(uid);
  for (const ItemData* item : additions) library.AddItem(*item);
  for (const ItemData* item : contents) {
    if (item->m_kind == ItemKind::kValue) {
      library.SetValue(item->m_uid, item->m_value);
    } else {
      library.SetGraph(item->m_uid, item->m_graph);
    }
  }
  for (const ItemData* item : renames) library.RenameItem(item->m_uid, item->m_name);
  for (const ItemData* item : retags) library.SetTags(item->m_uid, item->m_tags);
  library.EndChanges();
  return edits;
}

void Save(CMasterItemLibrary& library, const std::string& path) {
  if (!library.NotifyPreCommit())
    throw LibraryFileError(path + ": saving was vetoed by a listener");
  SLibraryContent content;
  content.m_libraryId = library.GetLibraryId();
  for (const ItemID& id : library.GetItemIDs()) {
    content.m_items.push_back(*library.FindCurrentItem(ItemIDUnlock::GetItemIDUID(id)));
  }
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Format(content);
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      throw LibraryFileError(path + ": cannot be written");
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw LibraryFileError(path + ": cannot be replaced");
  }
  library.NotifyPostCommit();
}

}  // namespace LibraryFile
}  // namespace datamodel
}  // namespace ondrel
