// Manual-reset event with a 32-bit value: one thread waits until another has
// done something and reads what it left. Not waitable by an event loop.
#pragma once

#include <chrono>
#include <cstdint>

#include "TqApi/runtime/pTqBase.h"

class cTqEvent : public pTqBase {
 public:
  cTqEvent();
  ~cTqEvent() override;

  // 0 means without limit. 0 (value copied out when `value` is given), 17.
  StatusCode WaitFor(uint32_t milliseconds, uint32_t* value = nullptr);
  // Stores the value, then sets the event: every waiter passes until Reset.
  StatusCode Signal(uint32_t value);
  // Clears the event; the value is kept.
  StatusCode Reset();
  uint32_t GetValue() const;
  // Whether the event becomes set within `look`, checked without sleeping
  // and without yielding; false at once for a zero look.
  bool LookFor(std::chrono::microseconds look) const;

 private:
  struct uRecord;
  uRecord* record;
};
