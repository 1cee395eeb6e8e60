/*
 * Builds items in memory and turns data model notifications into lines of text a test can compare
 * with an expected list. The builders only fill an ItemData and return it; adding it to a library
 * is left to the caller. The recorder appends the calls of both notification interfaces to one
 * list, so their relative order is kept.
 */
#pragma once

// Small builders and recording listeners for the data model tests.

#include <string>
#include <vector>

#include "datamodel/accessors.h"
#include "datamodel/notifications.h"

namespace testsupport {

using namespace ondrel::datamodel;

inline ItemData MakeValue(const std::string& uid, double number) {
  ItemData item;
  item.m_uid = uid;
  item.m_name = "value " + uid;
  item.m_kind = ItemKind::kValue;
  item.m_value = Value{ValueType::kFloat, number};
  return item;
}

// A compound whose nodes reference refs in order ("read" for any ref).
inline ItemData MakeCompound(const std::string& uid, const std::vector<std::string>& refs) {
  ItemData item;
  item.m_uid = uid;
  item.m_name = "compound " + uid;
  item.m_kind = ItemKind::kCompound;
  // Ids follow position: refs {"a", "b"} give n0 reading a and n1 reading b. A repeated ref gets
  // another node.
  for (std::size_t i = 0; i < refs.size(); ++i) {
    Node node;
    node.m_id = "n" + std::to_string(i);
    node.m_op = "read";
    node.m_ref = refs[i];
    item.m_graph.m_nodes.push_back(node);
  }
  return item;
}

// Records every call as a line of text.
class CRecorder : public IItemLibraryNotification, public IBaseClassificationItemNotification {
 public:
  void OnBeginChanges(ItemLibraryAccessor&) override { m_events.push_back("begin"); }
  void OnEndChanges(ItemLibraryAccessor&) override { m_events.push_back("end"); }
  void LibraryInvalidated(ItemLibraryAccessor&) override { m_events.push_back("invalidated"); }
  void ItemNameChanged(ItemLibraryAccessor&, const ItemID& item) override {
    m_events.push_back("name " + ItemIDUnlock::GetItemIDUID(item));
  }
  // Empty tags keep the separator, so uid a gives "tags a " with a trailing space; tags must not
  // be null.
  void ItemTagsChanged(ItemLibraryAccessor&, const ItemID& item, const char* tags) override {
    m_events.push_back("tags " + ItemIDUnlock::GetItemIDUID(item) + " " + tags);
  }
  // Leaves no line, so expected lists omit these calls.
  void ItemAccessStateChanged(ItemLibraryAccessor&, const ItemID&, long) override {}
  // The bool is not written, so it keeps the caller's value.
  void OnPreCommit(ItemLibraryAccessor&, bool*) override { m_events.push_back("precommit"); }
  void OnPostCommit(ItemLibraryAccessor&) override { m_events.push_back("postcommit"); }
  void OnTopoChange(ItemAccessor& item) override {
    m_events.push_back("topo " + ItemIDUnlock::GetItemIDUID(item.GetItemID()));
  }
  void OnValueChange(ItemAccessor& item) override {
    m_events.push_back("value " + ItemIDUnlock::GetItemIDUID(item.GetItemID()));
  }
  void OnUIChange(ItemAccessor&) override { m_events.push_back("ui"); }

  // The swap also empties the recorder, so each call returns only the events since the previous
  // one.
  std::vector<std::string> Take() {
    std::vector<std::string> events;
    events.swap(m_events);
    return events;
  }

 private:
  std::vector<std::string> m_events;
};

}  // namespace testsupport
