// Drone with a message queue that every wake-up drains completely, and a
// synchronous Send (the command controller's thread).
#pragma once

#include "TqApi/runtime/cTqMessageQueue.h"
#include "TqApi/runtime/pTqDrone.h"

class pTqHandler : public pTqDrone {
 public:
  pTqHandler();
  ~pTqHandler() override;

  StatusCode Ending(StatusCode status) override;
  StatusCode Dispatch(StatusCode status, int32_t id, uint32_t kind) override;

  // Runs on the loop thread without the lock. Set `keep` to take the
  // message over (it is then neither deleted nor released).
  virtual void HandleMessage(cTqMessage* message) { (void)message; }
  // A message still queued when the loop ends.
  virtual void DiscardMessage(cTqMessage* message) { (void)message; }

  // StatusPlatformFailure when the loop is stopping, StatusNoResources when
  // the queue cannot grow; on StatusOk the loop owns the message.
  StatusCode Post(cTqMessage* message);
  // Posts and waits until the message has been handled (or discarded); the
  // caller keeps the message. Returns the post's result. Refused with
  // StatusPlatformFailure on the loop's own thread, where it would wait for
  // itself.
  StatusCode Send(cTqMessage* message);
  uint32_t PendingCount();

 protected:
  cTqMessageQueue queue;
  uint8_t keep = 0;
};
