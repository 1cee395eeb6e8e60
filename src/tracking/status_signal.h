#pragma once

// The status signal that the manager and every handle fire with a handle
// whose status changed, and how a client's slot object is connected to it.

#include <boost/signals2/signal.hpp>

#include "framework/binarization_handle.h"
#include "host/yrconnection.h"

namespace ondrel {
namespace compiler {

using StatusSignal = boost::signals2::signal<void(kesh::fwk::IBinarizationHandle*)>;

// Connects slot at the back of signal. When connection is not null, stores
// there a new connection object for the caller to own.
inline void ConnectStatusSlot(StatusSignal& signal, kesh::fwk::IBinarizationHandle_Slot* slot,
                              kesh::signalling::IConnection** connection) {
  boost::signals2::connection made = signal.connect([slot](kesh::fwk::IBinarizationHandle* handle) {
    slot->OnBinarizationStatusChanged(handle);
  });
  if (connection != nullptr) *connection = new BaseSystem::yrconnection(made);
}

}  // namespace compiler
}  // namespace ondrel
