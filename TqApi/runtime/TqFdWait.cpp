// poll() on one descriptor, retried across interruptions.
#include "TqApi/runtime/TqFdWait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace {
using Clock = std::chrono::steady_clock;

// Rounds the time left up to whole milliseconds, so a deadline 0.2 ms away still polls for 1 ms
// instead of 0. A deadline already passed gives 0, so poll returns at once. The value is clamped
// to INT_MAX because poll takes an int.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

// A zero limit polls with -1, which waits without end. Otherwise each retry after EINTR takes its
// time from the same deadline, so signals do not stretch the total wait. POLLNVAL means the
// descriptor is not open and counts as a failure.
StatusCode WaitUntil(int fd, uint32_t milliseconds, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int n = poll(&entry, 1, milliseconds == 0 ? -1 : MillisecondsLeft(deadline));
    if (n > 0) return (entry.revents & POLLNVAL) ? StatusPlatformFailure : StatusOk;
    if (n == 0) return StatusTimeout;
    if (errno != EINTR) return StatusPlatformFailure;
  }
}
}  // namespace

StatusCode TqWaitReadable(int fd, uint32_t milliseconds) {
  return WaitUntil(fd, milliseconds, Clock::now() + std::chrono::milliseconds(milliseconds));
}

// Only EINTR is retried. On the non-blocking descriptor an empty counter fails the read, and the
// function answers false.
bool TqDrainCounter(int fd) {
  uint64_t count;
  ssize_t n;
  do {
    n = read(fd, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof count);
}

StatusCode TqWaitAndDrain(int fd, uint32_t milliseconds) {
  // The deadline is fixed once, before the loop. When another waiter drains the counter first, the
  // next wait only covers the time still left.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    StatusCode r = WaitUntil(fd, milliseconds, deadline);
    if (r != StatusOk) return r;
    // Another waiter may have taken it first: then wait on.
    if (TqDrainCounter(fd)) return StatusOk;
  }
}
