// cTqPnPNotifier: Notify only posts; the observer is called on the worker's
// thread, five events per wake-up (the worker's batch).
#include "TqApi/gige/transport/cTqPnPNotifier.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/cTqMessage.h"

cTqPnPNotifier::cTqPnPNotifier(pTqBusManager* owner, pTqPnPNotifierObserver* observer)
    : owner(owner), observer(observer) {
  TQ_TRACE("cTqPnPNotifier::cTqPnPNotifier");
  SetName("GvPnPNotifier");
}

cTqPnPNotifier::~cTqPnPNotifier() {
  TQ_TRACE("cTqPnPNotifier::~cTqPnPNotifier");
  // The loop calls into this object: it must be over before the object goes.
  Stop();
  WaitFor(0);
}

void cTqPnPNotifier::Notify(uint32_t event, uint32_t uniqueId) {
  TQ_TRACE("cTqPnPNotifier::Notify");
  auto* message =
      new (std::nothrow) cTqMessage(static_cast<int32_t>(event), uniqueId, 0, messagePriority);
  if (message == nullptr) return;
  if (message->status != StatusOk || Post(message) != StatusOk) delete message;
}

StatusCode cTqPnPNotifier::Starting() {
  TQ_TRACE("cTqPnPNotifier::Starting");
  return pTqWorker::Starting();
}

StatusCode cTqPnPNotifier::Ending(StatusCode status) {
  TQ_TRACE("cTqPnPNotifier::Ending");
  return pTqWorker::Ending(status);
}

StatusCode cTqPnPNotifier::HandleMessage(cTqMessage* message) {
  TQ_TRACE("cTqPnPNotifier::HandleMessage");
  if (observer != nullptr)
    observer->HandleBusEvent(owner, static_cast<uint32_t>(message->type), message->param);
  return StatusOk;
}

StatusCode cTqPnPNotifier::HandleError(StatusCode) {
  TQ_TRACE("cTqPnPNotifier::HandleError");
  return StatusOk;
}
