// yrbaserefcount: counting, destruction at zero, copies, and counting from
// several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "host/yrbaserefcount.h"

namespace {

// Exercises an intrusive reference count through a small derived class whose destructor adds one
// to an int owned by the test, so destructions can still be counted once the object is gone.
// Objects are made with new and leave only through Release, because the release that brings the
// count to zero destroys them. The tests follow the returned counts, a release through the base
// pointer, copying and assignment, and counting from several threads.
class CCounted : public yrbaserefcount {
 public:
  explicit CCounted(int* destroyed) : m_destroyed(destroyed) {}
  ~CCounted() override { ++*m_destroyed; }

 private:
  int* m_destroyed;
};

TEST(RefCountTest, StartsAtOneAndReturnsTheNewCount) {
  int destroyed = 0;
  auto* object = new CCounted(&destroyed);
  EXPECT_EQ(object->GetRefCount(), 1u);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->AddRef(), 3u);
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountTest, ReleaseThroughTheBaseDestroysTheWholeObject) {
  int destroyed = 0;
  yrbaserefcount* base = new CCounted(&destroyed);
  base->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountTest, CopyStartsAtOneAndAssignmentKeepsTheTargetsCount) {
  int destroyed = 0;
  auto* source = new CCounted(&destroyed);
  source->AddRef();
  source->AddRef();

  // The count is not copied but m_destroyed is, so source, copy and target all add to the same int
  // and the test ends at 3.
  auto* copy = new CCounted(*source);
  EXPECT_EQ(copy->GetRefCount(), 1u);
  EXPECT_EQ(source->GetRefCount(), 3u);

  auto* target = new CCounted(&destroyed);
  target->AddRef();
  *target = *source;
  EXPECT_EQ(target->GetRefCount(), 2u);
  EXPECT_EQ(source->GetRefCount(), 3u);

  copy->Release();
  target->Release();
  target->Release();
  for (int i = 0; i < 3; ++i) source->Release();
  EXPECT_EQ(destroyed, 3);
}

TEST(RefCountTest, ThreadsAddingAndDroppingReferencesDestroyExactlyOnce) {
  int destroyed = 0;
  auto* object = new CCounted(&destroyed);
  constexpr int kThreads = 4;
  constexpr int kRounds = 10000;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds one reference of its own and drops it at the end.
    object->AddRef();
    // The thread's reference was taken before it started, so the object outlives the creator's
    // release even if this thread is slow to begin.
    threads.emplace_back([&] {
      start.wait();
      for (int i = 0; i < kRounds; ++i) {
        object->AddRef();
        object->Release();
      }
      object->Release();
    });
  }
  go.set_value();
  // The creator's reference goes while the threads run, so whichever thread
  // drops the last one destroys the object.
  object->Release();
  // Joining makes the destroying thread's write to the plain int visible here.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
