// Interface of whoever uses a control session (the camera object): told when
// the session's device is lost and when it is back.
#pragma once

#include <cstdint>

class pTqSessionObserver {
 public:
  // Events of HandleSessionEvent.
  static constexpr uint32_t EventLost = 0;
  static constexpr uint32_t EventBack = 1;

  virtual ~pTqSessionObserver() = default;
  // Runs on the session's controller thread (link lost) or on the thread of
  // whoever calls the session's HandleEvent (the transport): it must not wait
  // for the session's controller.
  virtual void HandleSessionEvent(uint32_t event) = 0;
};
