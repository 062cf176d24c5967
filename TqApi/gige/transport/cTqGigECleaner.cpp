// cTqGigECleaner: a session's destructor waits for the session's controller
// thread, so it runs here, never on that controller's thread.
#include "TqApi/gige/transport/cTqGigECleaner.h"

#include <cstring>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/loader/pTqUpload.h"
#include "TqApi/runtime/cTqMessage.h"

cTqGigECleaner::cTqGigECleaner() {
  TQ_TRACE("cTqGigECleaner::cTqGigECleaner");
  SetName("GvCleanr");
}

cTqGigECleaner::~cTqGigECleaner() {
  TQ_TRACE("cTqGigECleaner::~cTqGigECleaner");
  Stop();
  WaitFor(0);
}

StatusCode cTqGigECleaner::Dispose(pTqUpload* session) {
  TQ_TRACE("cTqGigECleaner::Dispose");
  if (session == nullptr) return StatusArgument;
  // The payload is the pointer value itself: sizeof session bytes, for example 8 on a 64-bit
  // build.
  auto* message = new (std::nothrow) cTqMessage(messageDispose, 0, sizeof session, messagePriority);
  if (message == nullptr) return StatusNoResources;
  if (message->status != StatusOk) {
    const StatusCode r = message->status;
    delete message;
    return r;
  }
  // The message now carries the session's pointer, but the worker takes ownership of the session
  // only if Post succeeds.
  std::memcpy(message->data, &session, sizeof session);
  const StatusCode r = Post(message);
  // Only the message is deleted here; the session stays with the caller, who gets this error back.
  if (r != StatusOk) delete message;
  return r;
}

StatusCode cTqGigECleaner::Starting() {
  TQ_TRACE("cTqGigECleaner::Starting");
  return pTqWorker::Starting();
}

StatusCode cTqGigECleaner::Ending(StatusCode status) {
  TQ_TRACE("cTqGigECleaner::Ending");
  return pTqWorker::Ending(status);
}

StatusCode cTqGigECleaner::HandleMessage(cTqMessage* message) {
  TQ_TRACE("cTqGigECleaner::HandleMessage");
  if (message->type != messageDispose) return StatusUnexpected;
  Finish(*message);
  return StatusOk;
}

void cTqGigECleaner::DiscardMessage(cTqMessage* message) {
  TQ_TRACE("cTqGigECleaner::DiscardMessage");
  if (message->type == messageDispose) Finish(*message);
}

StatusCode cTqGigECleaner::HandleError(StatusCode) {
  TQ_TRACE("cTqGigECleaner::HandleError");
  return StatusOk;
}

void cTqGigECleaner::Finish(const cTqMessage& message) {
  pTqUpload* session = nullptr;
  // A message without data, or whose size is not one pointer, is ignored. No session is touched
  // and nothing is counted.
  if (message.data == nullptr || message.size != sizeof session) return;
  std::memcpy(&session, message.data, sizeof session);
  if (session == nullptr) return;
  // Close is called only on an open session, and deletion follows in either case.
  if (session->IsOpen()) session->Close();
  delete session;
  // The count rises only after the delete has returned. The acq_rel increment pairs with the
  // acquire load in DisposedCount.
  disposed.fetch_add(1, std::memory_order_acq_rel);
}
