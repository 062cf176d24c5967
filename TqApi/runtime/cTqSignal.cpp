// cTqSignal on an eventfd: writing adds to its counter, reading takes all of
// it, so any number of signals before a wait make one wake-up.
#include "TqApi/runtime/cTqSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/TqFdWait.h"

cTqSignal::cTqSignal(int32_t id) : pTqSignaler(id, KindSignal) {
  TQ_TRACE("cTqSignal::cTqSignal");
  fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) status = StatusFromErrno(errno);
}

cTqSignal::~cTqSignal() {
  TQ_TRACE("cTqSignal::~cTqSignal");
  if (fd >= 0) close(fd);
}

StatusCode cTqSignal::Signal() {
  TQ_TRACE("cTqSignal::Signal");
  if (fd < 0) return StatusState;
  uint64_t one = 1;
  ssize_t n;
  do {
    n = write(fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN means the counter is at its ceiling: the signal is set anyway.
  if (n < 0 && errno != EAGAIN) return StatusFromErrno(errno);
  return StatusOk;
}

StatusCode cTqSignal::WaitFor(uint32_t milliseconds) {
  TQ_TRACE("cTqSignal::WaitFor");
  if (fd < 0) return StatusPlatformFailure;
  return TqWaitAndDrain(fd, milliseconds);
}

void cTqSignal::Consume() {
  if (fd >= 0) TqDrainCounter(fd);
}
