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
  // Queues one call back of response->OnUIThreadNotify() on the UI thread;
  // false when the request could not be queued. The two arguments are
  // reserved and passed as 0. Safe from any thread.
  virtual bool RequestUIThreadNotify(IUIThreadNotifyResponse* response, unsigned long long arg1,
                                     unsigned long long arg2) = 0;
  // Drops every pending request of response; called by an object about to be
  // destroyed, so that no call back reaches it. Safe from any thread; when it
  // returns, no call back of response is running or will run.
  virtual void CancelUIThreadNotify(IUIThreadNotifyResponse* response) = 0;
};

// Told by a notifier that it is being destroyed, so that an object that
// keeps the notifier (the thread pool) stops calling it. The host may
// destroy its services in any order.
class KESH_HOST_API IUIThreadNotifierObserver {
 public:
  virtual ~IUIThreadNotifierObserver() = default;
  // Called once, from the notifier's destructor on the destroying thread,
  // before anything of the notifier is freed. Once it returns, the observer
  // must not call the notifier again. Must not call the notifier itself.
  virtual void OnUIThreadNotifierDestroyed(IUIThreadNotifier* notifier) = 0;
};

// Offered by a notifier that tells its observers when it is destroyed; found
// with a dynamic cast from the notifier. A notifier without it gives no such
// word, and must then outlive the objects that keep it.
class KESH_HOST_API IUIThreadNotifierLifetime {
 public:
  virtual ~IUIThreadNotifierLifetime() = default;
  // Adding an observer twice keeps one entry. Any thread, but not while the
  // notifier is being destroyed.
  virtual void AddNotifierObserver(IUIThreadNotifierObserver* observer) = 0;
  // After it returns the observer is not called. Any thread, but not while
  // the notifier is being destroyed.
  virtual void RemoveNotifierObserver(IUIThreadNotifierObserver* observer) = 0;
};

}  // namespace threading
}  // namespace kesh
