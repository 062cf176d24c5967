// cTqTimer on a timerfd (CLOCK_MONOTONIC, so wall-clock changes do not move
// it). Reading the descriptor takes all expiries counted so far.
#include "TqApi/runtime/cTqTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/TqFdWait.h"

namespace {
// Splits milliseconds into seconds and nanoseconds; 1500 gives 1 s and 500000000 ns.
timespec FromMilliseconds(uint32_t ms) {
  timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return t;
}
}  // namespace

cTqTimer::cTqTimer(int32_t id) : pTqSignaler(id, KindTimer) {
  TQ_TRACE("cTqTimer::cTqTimer");
  // On failure `fd` stays negative, and every later call returns StatusState or
  // StatusPlatformFailure without touching it.
  fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) status = StatusFromErrno(errno);
}

cTqTimer::~cTqTimer() {
  TQ_TRACE("cTqTimer::~cTqTimer");
  if (fd >= 0) close(fd);
}

StatusCode cTqTimer::Program(uint32_t delay, uint32_t interval) {
  if (fd < 0) return StatusState;
  itimerspec setting{};
  setting.it_value = FromMilliseconds(delay);
  // An all-zero first expiry would disarm the timerfd; a due time of "now"
  // must fire at once instead.
  if (delay == 0) setting.it_value.tv_nsec = 1;
  // A zero interval makes the timerfd fire once. Arm passes the same value for both, so Arm(0)
  // fires a single time after 1 ns.
  setting.it_interval = FromMilliseconds(interval);
  // Flags 0 make `it_value` relative to now.
  if (timerfd_settime(fd, 0, &setting, nullptr) != 0) return StatusFromErrno(errno);
  return StatusOk;
}

StatusCode cTqTimer::Arm(uint32_t milliseconds) {
  TQ_TRACE("cTqTimer::Arm");
  StatusCode r = Program(milliseconds, milliseconds);
  // `armed` and `period` change only once the timerfd is programmed; a failed Arm leaves the
  // previous values.
  if (r == StatusOk) {
    armed.store(1, std::memory_order_relaxed);
    period.store(milliseconds, std::memory_order_relaxed);
  }
  return r;
}

StatusCode cTqTimer::Disarm() {
  TQ_TRACE("cTqTimer::Disarm");
  if (fd < 0) return StatusState;
  itimerspec off{};
  if (timerfd_settime(fd, 0, &off, nullptr) != 0) return StatusFromErrno(errno);
  // `period` is kept, so a later Reset(0) restarts with it.
  armed.store(0, std::memory_order_relaxed);
  return StatusOk;
}

StatusCode cTqTimer::Reset(uint32_t milliseconds) {
  TQ_TRACE("cTqTimer::Reset");
  if (milliseconds != 0) period.store(milliseconds, std::memory_order_relaxed);
  // With no period ever stored, Reset(0) programs 0 and 0, which Program turns into one immediate
  // expiry.
  uint32_t p = period.load(std::memory_order_relaxed);
  StatusCode r = Program(p, p);
  // `armed` mirrors this call's result.
  armed.store(r == StatusOk ? 1 : 0, std::memory_order_relaxed);
  return r;
}

StatusCode cTqTimer::WaitFor(uint32_t milliseconds) {
  TQ_TRACE("cTqTimer::WaitFor");
  if (fd < 0) return StatusPlatformFailure;
  return TqWaitAndDrain(fd, milliseconds);
}

// Called by the loop on readiness, so the next poll waits for a fresh expiry.
void cTqTimer::Consume() {
  if (fd >= 0) TqDrainCounter(fd);
}
