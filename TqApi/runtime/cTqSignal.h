// Auto-reset wake-up signal an event loop can wait on: one Signal wakes one
// wait, and signals given before anyone waits collapse into one.
#pragma once

#include "TqApi/runtime/pTqBase.h"
#include "TqApi/runtime/pTqSignaler.h"

class cTqSignal : public pTqSignaler, public pTqBase {
 public:
  explicit cTqSignal(int32_t id = 0);
  ~cTqSignal() override;

  StatusCode Signal();
  // Waits for the signal and consumes it; 0 means without limit. For code
  // that waits on the signal alone, outside an event loop.
  StatusCode WaitFor(uint32_t milliseconds);

  TqWaitHandle GetHandle() const override { return fd; }
  void Consume() override;

 private:
  TqWaitHandle fd = TqInvalidWaitHandle;  // eventfd
};
