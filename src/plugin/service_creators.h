#pragma once

// The creators of the services the plug-in registers with the host's
// registry. The registry calls them (on whatever thread first asks for the
// service) and owns what they return; each returns the new object's
// kesh::IBase view, or null if it cannot be allocated.

#include "host/kesh_base.h"

namespace ondrel {
namespace compiler {

// A new CBinarizationManager ("BinarizationManager") with the graph factory
// registered; the manager's constructor looks up "ThreadPool".
kesh::IBase* CreateBinarizationManager();

// A new, not yet started CThreadPool ("ThreadPool").
kesh::IBase* CreateThreadPool();

}  // namespace compiler
}  // namespace ondrel
