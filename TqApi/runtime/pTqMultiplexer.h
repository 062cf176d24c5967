// Event-loop thread that waits on up to 63 signalers at once and hands the
// one that fired to Dispatch. When several are ready, the one attached first
// wins; the others come out on the following turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/pTqSignaler.h"
#include "TqApi/runtime/pTqThread.h"

class pTqMultiplexer : public pTqThread {
 public:
  static constexpr uint32_t maxSignalers = 63;

  pTqMultiplexer();
  ~pTqMultiplexer() override;

  // Also reopens the loop to posted messages, unless it still runs.
  StatusCode Start() override;
  StatusCode Body() override;
  // How long one wait may last, in ms; 0 means without limit.
  virtual void SetTimeout(uint32_t milliseconds);
  virtual uint32_t GetTimeout();
  virtual StatusCode Starting();
  virtual StatusCode Ending(StatusCode status);
  // One turn's outcome: status StatusOk with the id and kind of the signaler
  // that fired, StatusTimeout with (0, 1) on time-out, StatusPlatformFailure
  // with (0, 1) when the wait failed. Any result but StatusOk ends the loop.
  virtual StatusCode Dispatch(StatusCode status, int32_t id, uint32_t kind);

  // StatusSizeOutOfRange when 63 are attached, StatusAlreadyActive when
  // already attached, else the
  // signaler's OnAttach. Waited on from the loop's next turn.
  StatusCode Attach(pTqSignaler* signaler);
  // StatusNoDevice when not attached, else the signaler's OnDetach.
  StatusCode Detach(pTqSignaler* signaler);
  uint32_t AttachedCount();

 protected:
  cTqLocker lock;
  std::atomic<uint32_t> timeout{0};
  // Set under `lock` by the Ending of the loops with a queue, before they
  // drain it: from then on posts are refused like posts after Stop, so no
  // message is left behind in a queue nobody reads (and no Send waits for
  // ever). Cleared by Start.
  bool closed = false;

 private:
  struct uWaitSet;
  uWaitSet* waitSet;
};
