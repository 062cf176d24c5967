// The "GvCapture" workers: each answers one boot announcement at a time by
// opening a captured loader session on it, off the discoverer's thread. The
// open waits for the device's answer (up to its retries, about 1.6 s for a
// device that never answers); done on the discoverer's thread, a flood of
// announcements from made-up devices would hold discovery up for as long as
// the flood lasts. The transport keeps a few of these and hands an
// announcement to one that is idle, or drops it: a real loader repeats its
// announcement several times during its boot window.
#pragma once

#include <cstdint>

#include "TqApi/runtime/pTqWorker.h"

class cTqGigECapturer : public pTqWorker {
 public:
  static constexpr int32_t messageCapture = 1;  // param: the device's unique id
  static constexpr uint8_t messagePriority = 255;

  // What the worker calls on its thread for each capture.
  class pOwner {
   public:
    virtual ~pOwner() = default;
    // Captures the device (or fails to) and frees the worker's slot.
    virtual void RunCapture(uint32_t slot, uint32_t id) = 0;
    // A capture queued when the worker stopped: only the slot is freed.
    virtual void DropCapture(uint32_t slot, uint32_t id) = 0;
  };

  // Names the thread; the transport starts it.
  cTqGigECapturer(pOwner& owner, uint32_t slot);
  // Stops the thread if the owner has not.
  ~cTqGigECapturer() override;

  // Queues the capture of the device: StatusOk, StatusNoResources no memory,
  // StatusPlatformFailure stopping.
  StatusCode Capture(uint32_t id);

 protected:
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  StatusCode HandleMessage(cTqMessage* message) override;
  void DiscardMessage(cTqMessage* message) override;
  // Neither a failed wait nor a failed message ends the loop.
  StatusCode HandleError(StatusCode status) override;

 private:
  pOwner& owner;
  const uint32_t slot;
};
