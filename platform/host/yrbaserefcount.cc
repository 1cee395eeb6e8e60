#include "host/yrbaserefcount.h"

yrbaserefcount::yrbaserefcount() : m_refCount(1) {}

yrbaserefcount::yrbaserefcount(const yrbaserefcount&) : m_refCount(1) {}

yrbaserefcount& yrbaserefcount::operator=(const yrbaserefcount&) { return *this; }

yrbaserefcount::~yrbaserefcount() = default;

unsigned long yrbaserefcount::AddRef() {
  // A new reference is made from an existing one, so no ordering is needed.
  return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long yrbaserefcount::Release() {
  // Release publishes this thread's writes to the thread that deletes; the
  // acquire on the last drop sees all of them before the destructor runs.
  const unsigned long count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

unsigned long yrbaserefcount::GetRefCount() const {
  return m_refCount.load(std::memory_order_relaxed);
}
