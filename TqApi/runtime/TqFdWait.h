// Waiting on one descriptor of the runtime's waitables (eventfd, timerfd)
// for code that does not run an event loop. Runtime-internal.
#pragma once

#include <cstdint>

#include "TqApi/runtime/StatusCode.h"

// Waits until fd is readable; 0 ms means without limit. StatusOk,
// StatusTimeout or StatusPlatformFailure.
StatusCode TqWaitReadable(int fd, uint32_t milliseconds);
// Reads and discards the 8-byte counter of an eventfd or timerfd without
// blocking (the descriptors are non-blocking). True when there was one.
bool TqDrainCounter(int fd);
// Waits until the counter of fd is non-zero and takes it, so that one
// signal or expiry releases one wait only. StatusOk, StatusTimeout or
// StatusPlatformFailure.
StatusCode TqWaitAndDrain(int fd, uint32_t milliseconds);
