// Periodic timer an event loop can wait on. Each expiry wakes one wait;
// expiries missed while nobody waited collapse into one wake-up.
#pragma once

#include <atomic>

#include "TqApi/runtime/pTqBase.h"
#include "TqApi/runtime/pTqSignaler.h"

class cTqTimer : public pTqSignaler, public pTqBase {
 public:
  explicit cTqTimer(int32_t id = 0);
  ~cTqTimer() override;

  // Expires `milliseconds` from now and then every `milliseconds`; a delay of
  // 0 expires at once, a single time.
  StatusCode Arm(uint32_t milliseconds);
  StatusCode Disarm();
  // Restarts the countdown from now with a new period, or with the stored
  // one when `milliseconds` is 0.
  StatusCode Reset(uint32_t milliseconds);
  bool IsArmed() const { return armed.load(std::memory_order_relaxed) != 0; }
  uint32_t GetPeriod() const { return period.load(std::memory_order_relaxed); }
  // Waits for an expiry and consumes it; 0 means without limit.
  StatusCode WaitFor(uint32_t milliseconds);

  TqWaitHandle GetHandle() const override { return fd; }
  void Consume() override;

 private:
  StatusCode Program(uint32_t delay, uint32_t interval);

  TqWaitHandle fd = TqInvalidWaitHandle;  // timerfd on CLOCK_MONOTONIC
  std::atomic<uint8_t> armed{0};
  std::atomic<uint32_t> period{0};
};
