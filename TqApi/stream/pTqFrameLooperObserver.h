// Interface of whoever queues frames on a frame looper (the camera object):
// told on the looper's thread when a frame is finished and when none is left.
#pragma once

class pTqFrameLooperObserver {
 public:
  virtual ~pTqFrameLooperObserver() = default;
  // A queued frame is finished (filled or dropped). Called on the "TqFmLoop"
  // thread with no lock of the looper held.
  virtual void HandleFrameDone(void* frame) = 0;
  // The last finished frame has been reported and no frame is queued.
  virtual void HandleQueueEmpty() = 0;
};
