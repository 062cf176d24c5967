// Something an event loop can wait on: a timer, a signal or a UDP port. The
// loop polls the descriptor GetHandle() gives and calls the owner's handler
// with the signaler's id and kind.
#pragma once

#include <cstdint>

#include "TqApi/runtime/StatusCode.h"

// A waitable handle is a pollable file descriptor (eventfd, timerfd, socket).
using TqWaitHandle = int;
constexpr TqWaitHandle TqInvalidWaitHandle = -1;

class pTqSignaler {
 public:
  enum Kind : uint32_t { KindTimer = 0, KindSignal = 1, KindPort = 2 };

  pTqSignaler(int32_t signalerId, uint32_t signalerKind) : id(signalerId), kind(signalerKind) {}
  virtual ~pTqSignaler() = default;
  pTqSignaler(const pTqSignaler&) = delete;
  pTqSignaler& operator=(const pTqSignaler&) = delete;

  virtual TqWaitHandle GetHandle() const = 0;
  virtual StatusCode OnAttach() { return StatusOk; }
  virtual StatusCode OnDetach() { return StatusOk; }
  virtual void OnDispatched() {}
  // Takes the readiness the loop has just seen, before the handler runs, so
  // that a signal or expiry that arrives while the handler runs wakes the
  // next turn. Signals and timers read their descriptor here; a port keeps
  // its readiness for as long as a datagram waits, so the base does nothing.
  virtual void Consume() {}

  int32_t id;
  uint32_t kind;
};
