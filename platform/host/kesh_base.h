#pragma once

// The host's base interfaces. Objects of the framework are reached through
// these abstract views and converted between them with dynamic casts.

#include "host/host_export.h"

namespace kesh {

// Reference-counted objects (binarization results).
class KESH_HOST_API IRefCount {
 public:
  virtual ~IRefCount() = default;
  virtual unsigned long AddRef() = 0;   // returns the new count
  virtual unsigned long Release() = 0;  // returns the new count; destroys at zero
};

// Services: the host destroys them through this view.
class KESH_HOST_API IBase {
 public:
  virtual ~IBase() = default;
  virtual const char* GetClsName() = 0;
};

// Objects whose owner destroys them by deleting this view (handles,
// connections, self-test tasks).
class KESH_HOST_API IDestroy {
 public:
  virtual ~IDestroy() = default;
};

}  // namespace kesh
