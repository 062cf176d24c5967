// pTqWorker: a burst of posts cannot starve the worker's own signalers, as
// each turn takes at most one batch of messages.
#include "TqApi/runtime/pTqWorker.h"

#include "TqApi/api/cTqTraceScope.h"

pTqWorker::pTqWorker() {
  // A status already failed by the base is kept; otherwise the wake signal's failure is taken
  // first, then the queue's, so only the first failure shows.
  if (status != StatusOk) return;
  if (wake.status != StatusOk)
    status = wake.status;
  else if (queue.status != StatusOk)
    status = queue.status;
}

pTqWorker::~pTqWorker() = default;

StatusCode pTqWorker::Stop() {
  TQ_TRACE("pTqWorker::Stop");
  // Post tests the stop flag under the same lock, so each post either sees the flag and is refused
  // or is queued before it is set.
  cTqAutoLock hold(lock);
  stopRequested.store(1, std::memory_order_release);
  return wake.Signal();
}

void pTqWorker::SetTimeout(uint32_t milliseconds) {
  TQ_TRACE("pTqWorker::SetTimeout");
  backlogPeriod.store(milliseconds, std::memory_order_relaxed);
}

uint32_t pTqWorker::GetTimeout() {
  return backlogPeriod.load(std::memory_order_relaxed);
}

StatusCode pTqWorker::Starting() {
  TQ_TRACE("pTqWorker::Starting");
  return Attach(&wake);
}

StatusCode pTqWorker::Ending(StatusCode status) {
  TQ_TRACE("pTqWorker::Ending");
  lock.Lock();
  closed = true;
  cTqMessage* message;
  while (queue.Pop(message) == StatusOk) {
    // The lock is let go around DiscardMessage so that the handler runs unlocked, and taken back
    // before the next Pop.
    lock.Unlock();
    DiscardMessage(message);
    if (message->autoDelete) delete message;
    lock.Lock();
  }
  lock.Unlock();
  // The wake signal is detached only after the drain, as the last step of the loop's end.
  Detach(&wake);
  return status;
}

StatusCode pTqWorker::Post(cTqMessage* message) {
  TQ_TRACE("pTqWorker::Post");
  if (message == nullptr) return StatusArgument;
  cTqAutoLock hold(lock);
  if (IsStopRequested() || closed) return StatusPlatformFailure;
  StatusCode r = queue.Push(message);
  if (r != StatusOk) return r;
  wake.Signal();
  return StatusOk;
}

uint32_t pTqWorker::PendingCount() {
  cTqAutoLock hold(lock);
  return queue.Count();
}

StatusCode pTqWorker::HandleBatch(uint32_t limit) {
  StatusCode r = StatusOk;
  for (uint32_t n = 0; n < limit; ++n) {
    cTqMessage* message;
    lock.Lock();
    StatusCode popped = queue.Pop(message);
    lock.Unlock();
    if (popped != StatusOk) break;
    // Cleared before each message, so a take-over by one message never carries over to the next.
    keep = 0;
    r = HandleMessage(message);
    // A kept message may already be another thread's: test `keep` first.
    if (!keep && message->autoDelete) delete message;
    if (r != StatusOk) break;
  }
  return r;
}

StatusCode pTqWorker::HandleBacklog() {
  StatusCode r = HandleBatch(tickBatch);
  cTqAutoLock hold(lock);
  // Once the back-log is empty, a time-out of 0 lets the wait last without limit again.
  if (queue.Count() == 0) timeout.store(0, std::memory_order_relaxed);
  return r;
}

StatusCode pTqWorker::Dispatch(StatusCode status, int32_t id, uint32_t kind) {
  if (status == StatusTimeout) return HandleBacklog();
  if (status != StatusOk) return HandleError(status);
  // Any other signaler goes by its kind: a port to HandleData, a timer or signal to HandleTick.
  if (id != wakeId) return kind == pTqSignaler::KindPort ? HandleData(id) : HandleTick(id);

  // With 12 messages queued, this turn handles 5 and leaves 7, so the timeout becomes the back-log
  // period (250 ms). Each quiet period then handles 5 more, leaving 2 and then 0, when the timeout
  // returns to 0.
  StatusCode r = HandleBatch(wakeBatch);
  lock.Lock();
  timeout.store(queue.Count() != 0 ? backlogPeriod.load(std::memory_order_relaxed) : 0,
                std::memory_order_relaxed);
  lock.Unlock();
  // A failing message goes to HandleError, whose non-OK result ends the loop.
  return r != StatusOk ? HandleError(r) : StatusOk;
}
