/*
 * Hands each call to the wrapped boost connection or to this object's own block on it, so two
 * objects on one slot block it independently, and the slot runs again only once both have let go.
 */
#include "host/yrconnection.h"

#include <utility>

namespace BaseSystem {

// The block starts released: it blocks only after Block(true).
yrconnection::yrconnection(boost::signals2::connection connection)
    : m_connection(std::move(connection)), m_block(m_connection, false) {}

yrconnection::~yrconnection() = default;

void yrconnection::Disconnect() { m_connection.disconnect(); }

bool yrconnection::IsConnected() { return m_connection.connected(); }

void yrconnection::Block(bool block) {
  if (block) {
    m_block.block();
  } else {
    m_block.unblock();
  }
}

void yrconnection::Unblock() { m_block.unblock(); }

bool yrconnection::Blocked() { return m_connection.blocked(); }

void yrconnection::Swap(const kesh::signalling::IConnection* other) {
  // The cast gives null for a null argument as well as for another kind of connection.
  const auto* peer = dynamic_cast<const yrconnection*>(other);
  if (peer == nullptr || peer == this) return;
  auto* target = const_cast<yrconnection*>(peer);
  m_connection.swap(target->m_connection);
  // The block acts on the slot it was made from, so it has to move together with its connection.
  std::swap(m_block, target->m_block);
}

const char* yrconnection::GetClsName() { return "BaseSystem::yrconnection"; }

}  // namespace BaseSystem
