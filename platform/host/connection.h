#pragma once

// A subscription to a status signal, handed to the client who subscribed. The
// client owns it and destroys it through kesh::IDestroy.

#include "host/kesh_base.h"

namespace kesh {
namespace signalling {

class KESH_HOST_API IConnection : public kesh::IDestroy {
 public:
  ~IConnection() override = default;
  virtual void Disconnect() = 0;
  virtual bool IsConnected() = 0;
  virtual void Block(bool block) = 0;
  virtual void Unblock() = 0;
  virtual bool Blocked() = 0;
  virtual void Swap(const IConnection* other) = 0;
};

}  // namespace signalling
}  // namespace kesh
