// Link-change interface of whoever owns a command controller (the camera
// session and the loader session). The controller calls it on its own thread.
#pragma once

class pTqGigEPnPObserver {
 public:
  virtual ~pTqGigEPnPObserver() = default;
  // 1 when the device stopped answering or another host took its control;
  // 0 when it is back. Runs on the controller's thread: it must not wait for
  // that controller (no synchronous request, no Stop/WaitFor on it).
  virtual void HandleLinkChange(int lost) = 0;
};
