// The loop of every drone, handler and worker: poll() over the attached
// descriptors in attach order, the lowest ready index dispatched first.
#include "TqApi/runtime/pTqMultiplexer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/cTqLookAllowance.h"

struct pTqMultiplexer::uWaitSet {
  // The signaler being dispatched. Detach clears it, so that a handler may
  // detach and delete the very signaler it was called for.
  std::atomic<pTqSignaler*> current{nullptr};
  std::vector<pTqSignaler*> attached;
  // Snapshot of `attached` for poll(), rebuilt when dirty. Touched only by
  // the loop thread.
  pTqSignaler* signalers[maxSignalers + 1] = {};
  pollfd handles[maxSignalers + 1] = {};
  int32_t ids[maxSignalers + 1] = {};
  uint32_t kinds[maxSignalers + 1] = {};
  uint32_t count = 0;
  bool dirty = false;
};

namespace {
using Clock = std::chrono::steady_clock;

// poll() across interruptions: -1 failure, 0 time-out, else ready count.
int PollAll(pollfd* fds, uint32_t count, uint32_t milliseconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int wait = -1;
    if (milliseconds != 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left < 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
    int n = poll(fds, count, wait);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A loop that has just handled something first looks, without sleeping, for
// the next readiness (cTqLookAllowance): an answer usually follows its request
// within tens of microseconds.
constexpr auto longestLook = std::chrono::microseconds(30);
constexpr auto shortestLook = std::chrono::microseconds(2);

// 0 when nothing became ready within `look`, else as PollAll.
int LookBriefly(pollfd* fds, uint32_t count, std::chrono::microseconds look) {
  const Clock::time_point until = Clock::now() + look;
  for (;;) {
    int n = poll(fds, count, 0);
    if (n != 0 && !(n < 0 && errno == EINTR)) return n;
    if (Clock::now() >= until) return 0;
  }
}
}  // namespace

pTqMultiplexer::pTqMultiplexer() : waitSet(new (std::nothrow) uWaitSet) {
  if (status != StatusOk) return;
  if (lock.status != StatusOk) {
    status = lock.status;
    return;
  }
  if (waitSet == nullptr) {
    status = StatusNoResources;
    return;
  }
  try {
    waitSet->attached.reserve(maxSignalers);
  } catch (...) {
    status = StatusNoResources;
  }
}

pTqMultiplexer::~pTqMultiplexer() {
  delete waitSet;
}

void pTqMultiplexer::SetTimeout(uint32_t milliseconds) {
  TQ_TRACE("pTqMultiplexer::SetTimeout");
  timeout.store(milliseconds, std::memory_order_relaxed);
}

uint32_t pTqMultiplexer::GetTimeout() {
  return timeout.load(std::memory_order_relaxed);
}

StatusCode pTqMultiplexer::Start() {
  lock.Lock();
  if (IsAlive()) {
    lock.Unlock();
    return StatusAlreadyActive;
  }
  closed = false;
  lock.Unlock();
  return pTqThread::Start();
}

StatusCode pTqMultiplexer::Starting() {
  return StatusOk;
}

StatusCode pTqMultiplexer::Ending(StatusCode status) {
  return status;
}

StatusCode pTqMultiplexer::Dispatch(StatusCode, int32_t, uint32_t) {
  return StatusOk;
}

StatusCode pTqMultiplexer::Attach(pTqSignaler* signaler) {
  TQ_TRACE("pTqMultiplexer::Attach");
  if (waitSet == nullptr || signaler == nullptr) return StatusArgument;
  cTqAutoLock hold(lock);
  auto& attached = waitSet->attached;
  if (attached.size() >= maxSignalers) return StatusSizeOutOfRange;
  if (std::find(attached.begin(), attached.end(), signaler) != attached.end())
    return StatusAlreadyActive;
  StatusCode r = signaler->OnAttach();
  if (r != StatusOk) return r;
  try {
    attached.push_back(signaler);
  } catch (...) {
    signaler->OnDetach();
    return StatusNoResources;
  }
  waitSet->dirty = true;
  return StatusOk;
}

StatusCode pTqMultiplexer::Detach(pTqSignaler* signaler) {
  TQ_TRACE("pTqMultiplexer::Detach");
  if (waitSet == nullptr) return StatusArgument;
  cTqAutoLock hold(lock);
  auto& attached = waitSet->attached;
  auto it = std::find(attached.begin(), attached.end(), signaler);
  if (it == attached.end()) return StatusNoDevice;
  StatusCode r = signaler->OnDetach();
  if (r != StatusOk) return r;
  attached.erase(it);
  waitSet->dirty = true;
  pTqSignaler* expected = signaler;
  waitSet->current.compare_exchange_strong(expected, nullptr);
  return StatusOk;
}

uint32_t pTqMultiplexer::AttachedCount() {
  if (waitSet == nullptr) return 0;
  cTqAutoLock hold(lock);
  return static_cast<uint32_t>(waitSet->attached.size());
}

StatusCode pTqMultiplexer::Body() {
  TQ_TRACE("pTqMultiplexer::Body");
  if (waitSet == nullptr) return StatusNoResources;
  uWaitSet& w = *waitSet;
  StatusCode status = Starting();
  bool busy = false;
  cTqLookAllowance look(longestLook, shortestLook);
  while (status == StatusOk) {
    lock.Lock();
    if (w.dirty) {
      w.count = static_cast<uint32_t>(w.attached.size());
      for (uint32_t i = 0; i < w.count; ++i) {
        pTqSignaler* s = w.attached[i];
        w.signalers[i] = s;
        w.handles[i] = pollfd{s->GetHandle(), POLLIN, 0};
        w.ids[i] = s->id;
        w.kinds[i] = s->kind;
      }
      w.dirty = false;
    }
    lock.Unlock();

    w.current.store(nullptr);
    int32_t id = 0;
    uint32_t kind = pTqSignaler::KindSignal;
    uint32_t wait = timeout.load(std::memory_order_relaxed);
    // With nothing to wait on and no time limit the wait could never end:
    // report it as a failed wait, as the platform wait would.
    int n;
    if (w.count == 0) {
      n = wait == 0 ? -1 : PollAll(w.handles, w.count, wait);
    } else {
      n = busy ? LookBriefly(w.handles, w.count, look.Current()) : 0;
      if (n != 0) {
        look.Found();
      } else {
        const Clock::time_point asleep = Clock::now();
        n = PollAll(w.handles, w.count, wait);
        if (busy) look.Slept(Clock::now() - asleep, n > 0);
      }
    }
    if (n == 0) {
      status = StatusTimeout;
    } else if (n < 0) {
      status = StatusPlatformFailure;
    } else {
      uint32_t i = 0;
      while (i < w.count && w.handles[i].revents == 0) ++i;
      if (i == w.count) {
        status = StatusPlatformFailure;
      } else {
        id = w.ids[i];
        kind = w.kinds[i];
        w.current.store(w.signalers[i]);
        // Take the readiness now, not after the handler: a signal given
        // while the handler runs must wake the next turn.
        w.signalers[i]->Consume();
      }
    }

    lock.Lock();
    bool leave = IsStopRequested();
    lock.Unlock();
    if (leave) break;

    // Only a turn that handled a signaler looks for the next one: a loop woken
    // by its time-out goes straight back to sleep.
    busy = status == StatusOk;
    StatusCode r = Dispatch(status, id, kind);
    if (pTqSignaler* fired = w.current.exchange(nullptr)) fired->OnDispatched();
    status = r;
  }
  return Ending(status);
}
