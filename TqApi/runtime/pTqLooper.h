// The simplest loop: wakes when touched or every `period` ms and calls
// Looping (the frame callback thread).
#pragma once

#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/pTqThread.h"

class pTqLooper : public pTqThread {
 public:
  pTqLooper();
  ~pTqLooper() override;

  // Sets stopRequested, then wakes the loop.
  StatusCode Stop() override;
  StatusCode Body() override;
  // Wakes the loop once.
  virtual StatusCode Touch();
  virtual StatusCode Starting() { return StatusOk; }
  virtual StatusCode Ending(StatusCode status) { return status; }
  // One turn: status StatusOk when touched, StatusTimeout when the period
  // passed. Any result but StatusOk ends the loop.
  virtual StatusCode Looping(StatusCode status) {
    (void)status;
    return StatusOk;
  }

  // 0 means wait without limit for a touch.
  void SetPeriod(uint32_t milliseconds) { period.store(milliseconds, std::memory_order_relaxed); }
  uint32_t GetPeriod() const { return period.load(std::memory_order_relaxed); }

 protected:
  cTqLocker lock;  // for the subclass's own state
  cTqEvent event;
  std::atomic<uint32_t> period{0};
};
