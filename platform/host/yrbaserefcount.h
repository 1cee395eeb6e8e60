#pragma once

// yrbaserefcount: the host's reference-count base class. A reference-counted
// object derives from it (usually as a second base beside its interface) and
// forwards its AddRef and Release to it.
//
// A new object starts with one reference, its creator's. Release at zero
// deletes the object through the virtual destructor, so the deriving class's
// destructor runs and the whole object goes. A copy is a new object and starts
// at one; assigning keeps the target's own count. The count is atomic: any
// thread may add or drop references.

#include <atomic>

#include "host/host_export.h"

class KESH_HOST_API yrbaserefcount {
 public:
  yrbaserefcount();
  yrbaserefcount(const yrbaserefcount& other);
  yrbaserefcount& operator=(const yrbaserefcount& other);
  virtual ~yrbaserefcount();

  // Adds one reference; returns the new count.
  unsigned long AddRef();
  // Drops one reference; returns the new count. At zero the object is
  // deleted and must not be touched again.
  unsigned long Release();
  // The current count, for tests and diagnostics.
  unsigned long GetRefCount() const;

 private:
  std::atomic<unsigned long> m_refCount;
};
