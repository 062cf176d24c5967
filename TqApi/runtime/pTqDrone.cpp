// pTqDrone: handlers run with the loop's lock held, so other threads that
// post or stop wait for the handler to finish.
#include "TqApi/runtime/pTqDrone.h"

#include "TqApi/api/cTqTraceScope.h"

pTqDrone::pTqDrone() {
  if (status != StatusOk) return;
  if (wake.status != StatusOk)
    status = wake.status;
  else if (started.status != StatusOk)
    status = started.status;
}

pTqDrone::~pTqDrone() = default;

StatusCode pTqDrone::Start() {
  TQ_TRACE("pTqDrone::Start");
  if (!IsAlive()) started.Reset();
  return pTqMultiplexer::Start();
}

StatusCode pTqDrone::Stop() {
  TQ_TRACE("pTqDrone::Stop");
  cTqAutoLock hold(lock);
  stopRequested.store(1, std::memory_order_release);
  return wake.Signal();
}

StatusCode pTqDrone::Starting() {
  TQ_TRACE("pTqDrone::Starting");
  StatusCode r = Attach(&wake);
  started.Signal(0);
  return r;
}

StatusCode pTqDrone::Ending(StatusCode status) {
  TQ_TRACE("pTqDrone::Ending");
  Detach(&wake);
  return status;
}

StatusCode pTqDrone::Dispatch(StatusCode status, int32_t id, uint32_t kind) {
  cTqAutoLock hold(lock);
  if (status == StatusTimeout) {
    HandleTimeout();
  } else if (status == StatusOk && id != wakeId) {
    switch (kind) {
      case pTqSignaler::KindTimer:
        HandleTick(id);
        break;
      case pTqSignaler::KindSignal:
        HandleSignal(id);
        break;
      case pTqSignaler::KindPort:
        HandleData(id);
        break;
      default:
        break;
    }
  }
  // The wake-up signal and failed waits need nothing here.
  return StatusOk;
}

StatusCode pTqDrone::WaitStarted(uint32_t milliseconds) {
  TQ_TRACE("pTqDrone::WaitStarted");
  return started.WaitFor(milliseconds);
}
