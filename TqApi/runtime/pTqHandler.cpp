// pTqHandler: whatever wakes the loop, the queue is emptied, highest
// priority first; messages are handled without the loop's lock.
#include "TqApi/runtime/pTqHandler.h"

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/cTqEvent.h"

pTqHandler::pTqHandler() {
  if (status == StatusOk && queue.status != StatusOk) status = queue.status;
}

pTqHandler::~pTqHandler() = default;

StatusCode pTqHandler::Post(cTqMessage* message) {
  TQ_TRACE("pTqHandler::Post");
  if (message == nullptr) return StatusArgument;
  cTqAutoLock hold(lock);
  if (IsStopRequested() || closed) return StatusPlatformFailure;
  StatusCode r = queue.Push(message);
  if (r != StatusOk) return r;
  wake.Signal();
  return StatusOk;
}

StatusCode pTqHandler::Send(cTqMessage* message) {
  TQ_TRACE("pTqHandler::Send");
  if (message == nullptr) return StatusArgument;
  if (pTqThread::Current() == this) return StatusPlatformFailure;
  cTqEvent done;
  if (done.status != StatusOk) return done.status;
  message->done = &done;
  message->autoDelete = 0;
  StatusCode r = Post(message);
  if (r == StatusOk) done.WaitFor(0);
  message->done = nullptr;
  message->autoDelete = 1;
  return r;
}

uint32_t pTqHandler::PendingCount() {
  cTqAutoLock hold(lock);
  return queue.Count();
}

StatusCode pTqHandler::Dispatch(StatusCode status, int32_t id, uint32_t kind) {
  pTqDrone::Dispatch(status, id, kind);
  lock.Lock();
  cTqMessage* message;
  while (queue.Count() != 0 && queue.Pop(message) == StatusOk) {
    lock.Unlock();
    cTqEvent* done = message->done;
    keep = 0;
    HandleMessage(message);
    // A kept message may already be another thread's (and gone): look at
    // `keep` before touching it. After done is signalled the sender may
    // already have the message back.
    if (!keep && message->autoDelete)
      delete message;
    else if (done != nullptr)
      done->Signal(0);
    lock.Lock();
  }
  lock.Unlock();
  return StatusOk;
}

StatusCode pTqHandler::Ending(StatusCode status) {
  TQ_TRACE("pTqHandler::Ending");
  lock.Lock();
  closed = true;
  cTqMessage* message;
  while (queue.Pop(message) == StatusOk) {
    lock.Unlock();
    cTqEvent* done = message->done;
    DiscardMessage(message);
    if (message->autoDelete)
      delete message;
    else if (done != nullptr)
      done->Signal(0);
    lock.Lock();
  }
  lock.Unlock();
  return pTqDrone::Ending(status);
}
