// Interface of whoever follows a camera object (the registry): the camera is
// plugged again or unplugged, a frame is done, the frame queue ran empty.
#pragma once

#include <cstdint>

class pTqRawCamera;

class pTqCameraObserver {
 public:
  virtual ~pTqCameraObserver() = default;
  // Events (pTqRawCamera::Event...): EventPlugged again, EventUnplugged (value
  // 0; on the session's controller thread or the transport's), EventFrameDone
  // (value: the frame), EventQueueEmpty (on the "TqFmLoop" thread). No camera lock is held;
  // the observer must not wait for the session's controller or the looper.
  virtual void HandleCameraEvent(pTqRawCamera* camera, uint32_t event, uintptr_t value) = 0;
};
