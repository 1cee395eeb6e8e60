// YRSmartPointer: the reference rule (AddRef on take, Release on drop, moves
// without counting, Adopt), IDestroy objects deleted instead of released,
// self-assignment and comparisons.

#include <gtest/gtest.h>

#include <utility>

#include "host/kesh_base.h"
#include "host/yr_smart_pointer.h"
#include "host/yrbaserefcount.h"

namespace {

// A reference-counted interface object, counted by the host base.
class IThing : public kesh::IRefCount {
 public:
  virtual int Value() const = 0;
};

class CThing : public IThing, public yrbaserefcount {
 public:
  CThing(int value, int* destroyed) : m_value(value), m_destroyed(destroyed) {}
  ~CThing() override { ++*m_destroyed; }
  unsigned long AddRef() override { return yrbaserefcount::AddRef(); }
  unsigned long Release() override { return yrbaserefcount::Release(); }
  int Value() const override { return m_value; }

 private:
  int m_value;
  int* m_destroyed;
};

// A counted object that is also a kesh::IDestroy: dropping deletes it.
class CDestroyable : public IThing, public kesh::IDestroy {
 public:
  CDestroyable(int* destroyed, int* releases) : m_destroyed(destroyed), m_releases(releases) {}
  ~CDestroyable() override { ++*m_destroyed; }
  unsigned long AddRef() override { return ++m_addRefs; }
  unsigned long Release() override {
    ++*m_releases;
    return --m_addRefs;
  }
  int Value() const override { return -1; }

  unsigned long m_addRefs = 1;

 private:
  int* m_destroyed;
  int* m_releases;
};

using ThingPointer = YRSmartPointer<IThing>;

class SmartPointerTest : public ::testing::Test {
 protected:
  // A new object whose creator's reference the test keeps until TearDown.
  CThing* Make(int value) {
    auto* thing = new CThing(value, &m_destroyed);
    m_made.push_back(thing);
    return thing;
  }
  void TearDown() override {
    for (CThing* thing : m_made) {
      EXPECT_EQ(thing->GetRefCount(), 1u) << "value " << thing->Value();
      thing->Release();
    }
  }

  int m_destroyed = 0;
  std::vector<CThing*> m_made;
};

TEST_F(SmartPointerTest, TakingAddsAReferenceAndDroppingReleasesIt) {
  CThing* thing = Make(1);
  {
    ThingPointer held(thing);
    EXPECT_EQ(thing->GetRefCount(), 2u);
    EXPECT_EQ(held.get(), thing);
    EXPECT_EQ(held->Value(), 1);
    EXPECT_EQ((*held).Value(), 1);
    EXPECT_TRUE(held);
  }
  EXPECT_EQ(thing->GetRefCount(), 1u);

  ThingPointer reset(thing);
  reset.reset();
  EXPECT_FALSE(reset);
  EXPECT_EQ(reset.get(), nullptr);
  reset.reset();  // dropping null is harmless
}

TEST_F(SmartPointerTest, CopyCountsAndMoveDoesNot) {
  CThing* thing = Make(1);
  ThingPointer first(thing);
  ThingPointer copy(first);
  EXPECT_EQ(thing->GetRefCount(), 3u);

  ThingPointer moved(std::move(copy));
  EXPECT_EQ(thing->GetRefCount(), 3u);
  EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is null
  EXPECT_EQ(moved, first);

  ThingPointer target;
  target = std::move(moved);
  EXPECT_EQ(thing->GetRefCount(), 3u);
  EXPECT_FALSE(moved);  // NOLINT(bugprone-use-after-move)
}

TEST_F(SmartPointerTest, AssignmentTakesTheNewBeforeDroppingTheOld) {
  CThing* a = Make(1);
  CThing* b = Make(2);
  ThingPointer p(a);
  ThingPointer q(b);

  p = b;  // raw
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_EQ(b->GetRefCount(), 3u);

  p = ThingPointer(a);  // move of a temporary
  EXPECT_EQ(a->GetRefCount(), 2u);
  EXPECT_EQ(b->GetRefCount(), 2u);

  p = q;  // copy
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_EQ(b->GetRefCount(), 3u);

  p = static_cast<IThing*>(nullptr);
  EXPECT_EQ(b->GetRefCount(), 2u);
  EXPECT_FALSE(p);
}

TEST_F(SmartPointerTest, AssigningTheHeldObjectChangesNothing) {
  CThing* thing = Make(1);
  ThingPointer p(thing);
  ThingPointer q(thing);
  ASSERT_EQ(thing->GetRefCount(), 3u);

  ThingPointer& alias = p;
  p = alias;  // self copy
  EXPECT_EQ(thing->GetRefCount(), 3u);
  p = thing;  // raw of the same object
  EXPECT_EQ(thing->GetRefCount(), 3u);
  p = q;  // another pointer to the same object
  EXPECT_EQ(thing->GetRefCount(), 3u);
  p = std::move(alias);  // self move
  EXPECT_EQ(thing->GetRefCount(), 3u);
  EXPECT_EQ(p.get(), thing);

  // Moving another pointer to the same object in hands over its reference
  // and drops the one p held: one reference fewer in all.
  p = std::move(q);
  EXPECT_EQ(thing->GetRefCount(), 2u);
  EXPECT_EQ(p.get(), thing);
}

TEST_F(SmartPointerTest, AdoptTakesOverTheCreatorsReference) {
  int destroyed = 0;
  auto* thing = new CThing(7, &destroyed);
  {
    ThingPointer adopted = ThingPointer::Adopt(thing);
    EXPECT_EQ(thing->GetRefCount(), 1u);
    ThingPointer shared(adopted);
    EXPECT_EQ(thing->GetRefCount(), 2u);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST_F(SmartPointerTest, ConvertsFromAPointerToADerivedType) {
  CThing* thing = Make(3);
  YRSmartPointer<CThing> derived(thing);
  ThingPointer copied(derived);
  EXPECT_EQ(thing->GetRefCount(), 3u);
  ThingPointer moved(std::move(derived));
  EXPECT_EQ(thing->GetRefCount(), 3u);
  EXPECT_EQ(moved.get(), thing);
}

TEST_F(SmartPointerTest, DestroyableObjectsAreDeletedNotReleased) {
  int destroyed = 0;
  int releases = 0;
  auto* object = new CDestroyable(&destroyed, &releases);
  {
    ThingPointer p(object);
    EXPECT_EQ(object->m_addRefs, 2u);
  }
  // Deleted although a reference was still counted.
  EXPECT_EQ(destroyed, 1);

  // Reassignment and reset drop the same way.
  ThingPointer p = ThingPointer::Adopt(new CDestroyable(&destroyed, &releases));
  p = Make(1);
  EXPECT_EQ(destroyed, 2);
  p = ThingPointer::Adopt(new CDestroyable(&destroyed, &releases));
  p.reset();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(releases, 0);
}

TEST_F(SmartPointerTest, ComparesWithPointersAndNull) {
  CThing* a = Make(1);
  CThing* b = Make(2);
  ThingPointer pa(a);
  ThingPointer pb(b);
  ThingPointer none;
  ThingPointer none2 = nullptr;

  EXPECT_TRUE(pa == ThingPointer(a));
  EXPECT_TRUE(pa != pb);
  EXPECT_TRUE(pa == a);
  EXPECT_TRUE(a == pa);
  EXPECT_TRUE(pa != b);
  EXPECT_TRUE(b != pa);
  EXPECT_TRUE(none == nullptr);
  EXPECT_TRUE(nullptr == none);
  EXPECT_TRUE(pa != nullptr);
  EXPECT_TRUE(none == none2);
  EXPECT_FALSE(none);
}

// An object whose destructor looks at the pointer that is dropping it.
class CWatcher : public IThing, public yrbaserefcount {
 public:
  CWatcher(ThingPointer* watched, IThing** seen) : m_watched(watched), m_seen(seen) {}
  ~CWatcher() override { *m_seen = m_watched->get(); }
  unsigned long AddRef() override { return yrbaserefcount::AddRef(); }
  unsigned long Release() override { return yrbaserefcount::Release(); }
  int Value() const override { return 0; }

 private:
  ThingPointer* m_watched;
  IThing** m_seen;
};

TEST_F(SmartPointerTest, DroppedObjectSeesThePointerAlreadyHoldingItsSuccessor) {
  CThing* next = Make(2);
  ThingPointer pointer;
  IThing* seen = nullptr;
  pointer = ThingPointer::Adopt(new CWatcher(&pointer, &seen));
  pointer = next;
  EXPECT_EQ(seen, next);
  pointer.reset();
}

}  // namespace
