// cTqGigECapturer: Capture only posts; the capture runs on the worker's own
// thread through its owner, the transport.
#include "TqApi/gige/transport/cTqGigECapturer.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/cTqMessage.h"

cTqGigECapturer::cTqGigECapturer(pOwner& owner, uint32_t slot) : owner(owner), slot(slot) {
  TQ_TRACE("cTqGigECapturer::cTqGigECapturer");
  SetName("GvCapture");
}

cTqGigECapturer::~cTqGigECapturer() {
  TQ_TRACE("cTqGigECapturer::~cTqGigECapturer");
  // Stop and wait so that the thread no longer calls into owner once this object is gone:
  // RunCapture and DropCapture both run on that thread.
  Stop();
  WaitFor(0);
}

StatusCode cTqGigECapturer::Capture(uint32_t id) {
  TQ_TRACE("cTqGigECapturer::Capture");
  // The device id travels in the message's param, with no payload (size 0); the transport's
  // HandleAnnouncement has already marked the slot busy for this id.
  auto* message = new (std::nothrow) cTqMessage(messageCapture, id, 0, messagePriority);
  if (message == nullptr) return StatusNoResources;
  if (message->status != StatusOk) {
    const StatusCode r = message->status;
    delete message;
    return r;
  }
  const StatusCode r = Post(message);
  // A failed Post leaves the message with this function, so it is deleted here; the transport then
  // clears the slot's busy flag itself.
  if (r != StatusOk) delete message;
  return r;
}

StatusCode cTqGigECapturer::Starting() {
  TQ_TRACE("cTqGigECapturer::Starting");
  return pTqWorker::Starting();
}

StatusCode cTqGigECapturer::Ending(StatusCode status) {
  TQ_TRACE("cTqGigECapturer::Ending");
  return pTqWorker::Ending(status);
}

StatusCode cTqGigECapturer::HandleMessage(cTqMessage* message) {
  TQ_TRACE("cTqGigECapturer::HandleMessage");
  // Any other type yields StatusUnexpected, which HandleError turns into StatusOk, so the loop
  // keeps running.
  if (message->type != messageCapture) return StatusUnexpected;
  // The blocking open runs here, on this worker's thread; RunCapture also frees the slot when it
  // is done.
  owner.RunCapture(slot, message->param);
  return StatusOk;
}

void cTqGigECapturer::DiscardMessage(cTqMessage* message) {
  TQ_TRACE("cTqGigECapturer::DiscardMessage");
  // A capture that never ran only has its slot freed, so the transport can give that slot to a
  // later announcement.
  if (message->type == messageCapture) owner.DropCapture(slot, message->param);
}

StatusCode cTqGigECapturer::HandleError(StatusCode) {
  TQ_TRACE("cTqGigECapturer::HandleError");
  return StatusOk;
}
