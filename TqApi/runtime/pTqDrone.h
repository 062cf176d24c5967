// Event loop that dispatches by signaler kind and holds its lock while its
// handlers run. Its loop ends only through Stop.
#pragma once

#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqSignal.h"
#include "TqApi/runtime/pTqMultiplexer.h"

class pTqDrone : public pTqMultiplexer {
 public:
  // Id of the drone's own wake-up signal.
  static constexpr int32_t wakeId = -1;

  pTqDrone();
  ~pTqDrone() override;

  // Clears `started` for the new run, unless the loop still runs.
  StatusCode Start() override;
  // Sets stopRequested under the lock and wakes the loop.
  StatusCode Stop() override;
  // Subclasses attach their own signalers first and call this last.
  StatusCode Starting() override;
  StatusCode Ending(StatusCode status) override;
  StatusCode Dispatch(StatusCode status, int32_t id, uint32_t kind) override;

  // StatusOk once the loop has entered Starting, StatusTimeout on time-out;
  // 0 ms: no limit.
  virtual StatusCode WaitStarted(uint32_t milliseconds);
  virtual void HandleTimeout() {}
  virtual void HandleData(int32_t id) { (void)id; }
  virtual void HandleTick(int32_t id) { (void)id; }
  virtual void HandleSignal(int32_t id) { (void)id; }

 protected:
  cTqSignal wake{wakeId};
  cTqEvent started;
};
