// pTqLooper on a manual-reset event that is cleared after every wake.
#include "TqApi/runtime/pTqLooper.h"

#include "TqApi/api/cTqTraceScope.h"

pTqLooper::pTqLooper() {
  if (status != StatusOk) return;
  if (lock.status != StatusOk)
    status = lock.status;
  else if (event.status != StatusOk)
    status = event.status;
}

pTqLooper::~pTqLooper() = default;

StatusCode pTqLooper::Stop() {
  TQ_TRACE("pTqLooper::Stop");
  // Stored before the signal, so the woken loop's check after its wait sees it.
  stopRequested.store(1, std::memory_order_release);
  return event.Signal(0);
}

StatusCode pTqLooper::Touch() {
  TQ_TRACE("pTqLooper::Touch");
  return event.Signal(0);
}

StatusCode pTqLooper::Body() {
  TQ_TRACE("pTqLooper::Body");
  StatusCode r = Starting();
  while (r == StatusOk) {
    // A period of 0 waits without limit.
    r = event.WaitFor(period.load(std::memory_order_relaxed));
    // Clearing right after each wait merges touches given before it into one turn. A Stop during
    // Looping sets the event, so the next wait returns at once and the loop leaves.
    event.Reset();
    if ((r != StatusOk && r != StatusTimeout) || IsStopRequested()) break;
    r = Looping(r);
  }
  return Ending(r);
}
