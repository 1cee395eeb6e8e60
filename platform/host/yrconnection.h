#pragma once

// BaseSystem::yrconnection: the connection object handed to a client who
// subscribed a slot to a signal. It wraps the boost::signals2 connection of
// that slot and forwards Disconnect and IsConnected to it. Block(true) makes
// the object hold a boost::signals2::shared_connection_block on the slot;
// Unblock or Block(false) releases it. Blocked reports whether the slot is
// blocked at all (by this object or any other block on it).
//
// The client owns the object and destroys it through kesh::IDestroy.
// Destroying it releases its block but leaves the slot connected. One object
// is used from one thread at a time; the signal itself may fire on others.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/shared_connection_block.hpp>

#include "host/connection.h"
#include "host/kesh_base.h"

namespace BaseSystem {

class KESH_HOST_API yrconnection : public kesh::signalling::IConnection, public kesh::IBase {
 public:
  explicit yrconnection(boost::signals2::connection connection);
  yrconnection(const yrconnection&) = delete;
  yrconnection& operator=(const yrconnection&) = delete;
  ~yrconnection() override;

  void Disconnect() override;
  bool IsConnected() override;
  // true blocks the slot, false unblocks it (same as Unblock).
  void Block(bool block) override;
  void Unblock() override;
  bool Blocked() override;
  // Exchanges the wrapped connection and block with another yrconnection;
  // does nothing for itself, null or another kind of connection. `other`
  // is changed although it is passed as const, as the interface fixes.
  void Swap(const kesh::signalling::IConnection* other) override;

  const char* GetClsName() override;

 private:
  boost::signals2::connection m_connection;
  // Engaged by Block(true); blocks the slot while it blocks.
  boost::signals2::shared_connection_block m_block;
};

}  // namespace BaseSystem
