#pragma once

// The host's "UINotification" service: asks the host to call a response object
// back later on the UI thread. A request never calls back from inside
// RequestUIThreadNotify; the call back comes from the loop that owns the UI
// thread.

#include "host/kesh_base.h"

namespace kesh {
namespace threading {

class KESH_HOST_API IUIThreadNotifyResponse {
 public:
  virtual ~IUIThreadNotifyResponse() = default;
  virtual void OnUIThreadNotify() = 0;
};

class KESH_HOST_API IUIThreadNotifier {
 public:
  virtual ~IUIThreadNotifier() = default;
  // Queues one call back of response->OnUIThreadNotify() on the UI thread.
  // The two arguments are reserved and passed as 0. Safe from any thread.
  virtual bool RequestUIThreadNotify(IUIThreadNotifyResponse* response, unsigned long long arg1,
                                     unsigned long long arg2) = 0;
  // Drops every pending request of response; called by an object about to be
  // destroyed, so that no call back reaches it. Safe from any thread; when it
  // returns, no call back of response is running or will run.
  virtual void CancelUIThreadNotify(IUIThreadNotifyResponse* response) = 0;
};

}  // namespace threading
}  // namespace kesh
